# The whole application in a private X server (started by the suite itself) against
# the fake cloud, a real broker, the real secret service and two fake speakers. ctest
# runs it through scripts/with-secret-service; screenshots of each stage land in
# test-output/app-end-to-end in the build folder.
set_property(TARGET ${NODRA_TEST_TARGET} PROPERTY CROSSCOMPILING_EMULATOR
  "${CMAKE_SOURCE_DIR}/scripts/with-secret-service")
set_property(TEST ${NODRA_TEST_NAME} APPEND PROPERTY LABELS secret-service end-to-end)
target_compile_definitions(${NODRA_TEST_TARGET} PRIVATE
  NODRA_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output/app-end-to-end")
