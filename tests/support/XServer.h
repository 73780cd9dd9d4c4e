#pragma once

// A private X server (Xvfb, 1280x800, 24-bit) for suites that run the application's
// real windows. A test executable asks for it at namespace scope, before main runs:
//   const bool xServer = TestSupport::useXServer();
// and the test main then starts one before it makes the QApplication, points DISPLAY
// at it and selects Qt's xcb platform. It ends with the process.
namespace TestSupport {

bool useXServer();
bool xServerRequested();
// Starts the server (once per process); false when Xvfb cannot be started.
bool startXServer();

} // namespace TestSupport
