# Writes a text file for Windows users: IN's lines with CR LF line ends, or,
# with MANUAL, the manual page IN set as plain text by groff first.
#
#   cmake -DIN=README.md -DOUT=README.txt -P text_file.cmake
#   cmake -DIN=vorlix.1 -DOUT=vorlix.txt -DMANUAL=ON -DGROFF=/usr/bin/groff -P text_file.cmake
if(MANUAL)
  # Plain ASCII: no bold, underlining or overstriking (grotty -c -b -o -u).
  execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${IN}
                  OUTPUT_VARIABLE text RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "groff could not set ${IN}: ${errors}")
  endif()
else()
  file(READ ${IN} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
