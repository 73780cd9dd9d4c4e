/*
 * Keeps the widget-application request in a function-local static, so calls made at namespace
 * scope before main find it initialized.
 */
#include "WidgetApplication.h"

namespace TestSupport {

namespace {
bool& requested()
{
    static bool flag = false;
    return flag;
}
} // namespace

bool useWidgetApplication()
{
    requested() = true;
    return true;
}

bool widgetApplicationRequested()
{
    return requested();
}

} // namespace TestSupport
