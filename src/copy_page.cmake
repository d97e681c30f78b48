# Copies one file of the page directory into the build's copy of it, with the service's web origin
# written in place of @QUILLET_SERVICE_ORIGIN@; every other byte, CR LF line ends included, is kept.
#   cmake -DINPUT=shell/index.html -DOUTPUT=<build>/shell/index.html -DORIGIN=https://... -P copy_page.cmake
file(READ "${INPUT}" text)
string(REPLACE "@QUILLET_SERVICE_ORIGIN@" "${ORIGIN}" text "${text}")
file(WRITE "${OUTPUT}.partial" "${text}")
file(RENAME "${OUTPUT}.partial" "${OUTPUT}")
