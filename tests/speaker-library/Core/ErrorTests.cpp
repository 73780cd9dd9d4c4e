/*
 * Checks how Core names and describes failures: typeNameOf gives the bare class name of a
 * Core::Error subclass or a standard exception, what() gives a Core::Error's description, and
 * describe handles a live exception or an exception_ptr, including one that holds a plain int or
 * nothing.
 */
#include "Core/Error.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

class SampleError : public Core::Error {
public:
    QString typeName() const override { return QStringLiteral("SampleError"); }
    QString description() const override { return QStringLiteral("sample went wrong"); }
};

} // namespace

TEST(Error, NamesTypesWithoutNamespaces)
{
    EXPECT_EQ(Core::typeNameOf(SampleError()), QStringLiteral("SampleError"));
    EXPECT_EQ(Core::typeNameOf(std::out_of_range("x")), QStringLiteral("out_of_range"));
    EXPECT_STREQ(SampleError().what(), "sample went wrong");
    EXPECT_EQ(Core::describe(std::runtime_error("plain")), QStringLiteral("plain"));
}

TEST(Error, DescribesCapturedFailures)
{
    EXPECT_EQ(Core::describe(std::make_exception_ptr(SampleError())), QStringLiteral("sample went wrong"));
    EXPECT_EQ(Core::describe(std::make_exception_ptr(std::runtime_error("plain"))), QStringLiteral("plain"));
    EXPECT_EQ(Core::describe(std::make_exception_ptr(42)), QStringLiteral("unknown error"));
    EXPECT_EQ(Core::describe(std::exception_ptr()), QStringLiteral("no error"));
}
