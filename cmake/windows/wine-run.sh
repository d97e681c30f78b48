#!/bin/sh
# Runs a Windows program under Wine in the prefix of the current test run (cmake/windows/
# wine-prefix.sh makes it). Usage: wine-run.sh PREFIX PROGRAM [ARGUMENTS...]
prefix=$1
shift
WINEPREFIX=$prefix WINEDEBUG=-all exec wine "$@"
