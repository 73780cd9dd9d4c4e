#pragma once

// A test executable whose tests make widgets runs them under a QApplication (the
// others keep a plain QCoreApplication). One of its files asks for it at namespace
// scope, before main runs:
//   const bool widgetApplication = TestSupport::useWidgetApplication();
namespace TestSupport {

bool useWidgetApplication();
bool widgetApplicationRequested();

} // namespace TestSupport
