#!/usr/bin/env bash
# Runs every case of a GoogleTest program in a process of its own (an event loop runs once per
# process), through the command that runs Windows programs. Usage: each_case.sh PROGRAM RUNNER...
# Fails when a case fails or when there are none; prints each case's result.
set -u
program=$1
shift
cases=$("$@" "$program" --gtest_list_tests | tr -d '\r' |
  awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }')
if [[ -z "$cases" ]]; then
  echo "each_case: $program lists no cases" >&2
  exit 1
fi
failed=0
for name in $cases; do
  if output=$("$@" "$program" --gtest_filter="$name" 2>&1); then
    echo "PASS $name"
  else
    echo "FAIL $name"
    echo "$output" | tr -d '\r'
    failed=1
  fi
done
exit $failed
