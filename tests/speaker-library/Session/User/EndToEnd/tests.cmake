# These suites talk to a real secret service: ctest runs them through
# scripts/with-secret-service (a private D-Bus session with an unlocked gnome-keyring).
set_property(TARGET ${NODRA_TEST_TARGET} PROPERTY CROSSCOMPILING_EMULATOR
  "${CMAKE_SOURCE_DIR}/scripts/with-secret-service")
set_property(TEST ${NODRA_TEST_NAME} APPEND PROPERTY LABELS secret-service)
