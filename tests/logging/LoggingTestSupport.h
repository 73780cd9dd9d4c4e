#pragma once

// Helpers shared by the logging tests: reading files and checking gzip archives with
// the system's own tools.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

namespace LoggingTest {

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

struct ProcessResult {
    int exitCode = -1;
    QByteArray output;
};

inline ProcessResult run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10'000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), process.readAllStandardOutput()};
}

// The archive passes `gzip -t` and `zcat` gives back exactly `expected`.
inline void expectArchiveHolds(const QString& path, const QByteArray& expected)
{
    SCOPED_TRACE(path.toStdString());
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_EQ(run(QStringLiteral("gzip"), {QStringLiteral("-t"), path}).exitCode, 0);
    const ProcessResult unpacked = run(QStringLiteral("zcat"), {path});
    EXPECT_EQ(unpacked.exitCode, 0);
    EXPECT_EQ(unpacked.output, expected);
}

} // namespace LoggingTest
