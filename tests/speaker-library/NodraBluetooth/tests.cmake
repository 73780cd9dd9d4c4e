# A set-up object reached after it was freed need not fail a test in a plain build, so
# the suite runs once more under memcheck (the sanitizer build has ASan for that).
if(NOT NODRA_SANITIZE)
  find_program(NODRA_VALGRIND valgrind)
  if(NODRA_VALGRIND)
    add_test(NAME ${NODRA_TEST_NAME}/memcheck
      COMMAND ${NODRA_VALGRIND} --quiet --error-exitcode=99
        --suppressions=${CMAKE_CURRENT_LIST_DIR}/memcheck.supp
        $<TARGET_FILE:${NODRA_TEST_TARGET}>)
    set_tests_properties(${NODRA_TEST_NAME}/memcheck PROPERTIES
      TIMEOUT 600
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  else()
    message(WARNING "valgrind not found: ${NODRA_TEST_NAME} does not run under memcheck")
  endif()
endif()
