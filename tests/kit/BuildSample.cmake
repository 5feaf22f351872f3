# cmake -DBINARY_DIR=<product build> -DSOURCE_DIR=<source tree> -DSTAGE=<dir> -P BuildSample.cmake
#
# The sample as a packager builds it: the kit installed from the product's build into
# STAGE/kit, the sample configured and built from that kit in STAGE/sample.
foreach(required BINARY_DIR SOURCE_DIR STAGE)
  if(NOT ${required})
    message(FATAL_ERROR "BuildSample.cmake: ${required} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE "${STAGE}")
foreach(step IN ITEMS
    "--install;${BINARY_DIR};--component;sdk;--prefix;${STAGE}/kit"
    "-S;${SOURCE_DIR}/sample;-B;${STAGE}/sample;-DCMAKE_PREFIX_PATH=${STAGE}/kit"
    "--build;${STAGE}/sample")
  execute_process(COMMAND "${CMAKE_COMMAND}" ${step} OUTPUT_VARIABLE out ERROR_VARIABLE out
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake ${step} failed (${status}):\n${out}")
  endif()
endforeach()
