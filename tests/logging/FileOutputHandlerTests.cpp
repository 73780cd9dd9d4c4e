#include "ExfatMount.h"
#include "LoggingTestSupport.h"
#include "QtPrinters.h"
#include "ScopedPermissionChecks.h"
#include "ScopedUmask.h"
#include "TestSupport.h"

#include "logging/FileOutputHandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <zlib.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <optional>
#include <thread>

using Logging::FileOutputHandler;
using LoggingTest::expectArchiveHolds;
using LoggingTest::readFile;

namespace {

const QByteArray marker(FileOutputHandler::launchMarker);

// Ten bytes each: "line-0042\n".
QByteArray line(int number)
{
    return QStringLiteral("line-%1\n").arg(number, 4, 10, QLatin1Char('0')).toLatin1();
}

class FileOutputHandlerTest : public testing::Test {
protected:
    std::shared_ptr<FileOutputHandler> open(qint64 maximumFileSize, qint64 maximumArchiveCount)
    {
        return FileOutputHandler::create(QUrl::fromLocalFile(path), maximumFileSize, maximumArchiveCount);
    }

    QString archive(qint64 k) const { return FileOutputHandler::archivePath(path, k); }

    static void write(FileOutputHandler& writer, const QByteArray& bytes)
    {
        writer.write(bytes);
        writer.waitForPendingWrites();
    }

    QStringList filesBesideTheLog() const
    {
        QStringList names = QDir(folder.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        names.removeAll(QStringLiteral("app.log"));
        return names;
    }

    TestSupport::TempDir folder;
    QString path = folder.filePath(QStringLiteral("app.log"));
};

int permissions(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return static_cast<int>(status.st_mode & 07777);
}

// The process can open `spare` more descriptors while the object lives, as if it had run
// out of them.
class DescriptorLimit {
public:
    explicit DescriptorLimit(int spare)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_previous);
        // New descriptors take the lowest free numbers: the limit lets in `spare` of them.
        int number = 0;
        for (int free = 0;; ++number) {
            if (::fcntl(number, F_GETFD) == -1 && errno == EBADF && free++ == spare)
                break;
        }
        rlimit limited = m_previous;
        limited.rlim_cur = static_cast<rlim_t>(number);
        ::setrlimit(RLIMIT_NOFILE, &limited);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_previous); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit m_previous{};
};

std::atomic<int> hardLinkRefusal{EPERM};

// As link() on a file system without hard links.
int refuseHardLink(const char*, const char*)
{
    errno = hardLinkRefusal.load();
    return -1;
}

// How a test's rotations go: the file gets a second name; or hard links are refused and
// it is rotated in place; or a link at the log's name points to a file elsewhere.
enum class Way { secondName, inPlace, awayFromLink };

// Sets a way up for the life of the object.
class WayOfRotation {
public:
    WayOfRotation(Way way, const QString& log)
    {
        if (way == Way::inPlace)
            FileOutputHandler::useHardLinkFunction(refuseHardLink);
        if (way == Way::awayFromLink) {
            target = elsewhere.filePath(QStringLiteral("kept.log"));
            QFile file(target);
            ready = file.open(QIODevice::WriteOnly)
                && ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(log).constData()) == 0;
        }
    }
    ~WayOfRotation() { FileOutputHandler::useHardLinkFunction(nullptr); }
    WayOfRotation(const WayOfRotation&) = delete;
    WayOfRotation& operator=(const WayOfRotation&) = delete;

    bool ready = true;
    TestSupport::TempDir elsewhere;
    QString target; // what the link points to
};

int openDescriptors()
{
    int count = 0;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(folder))
            count += entry->d_name[0] != '.';
        ::closedir(folder);
    }
    return count;
}

} // namespace

// Whatever the umask: under 0277 a folder would be 0500, and the next level could not
// be made inside.
TEST_F(FileOutputHandlerTest, CreatesTheFolderAndFileForTheOwnerOnlyAndMarksTheLaunch)
{
    for (const mode_t mask : {mode_t(022), mode_t(0), mode_t(0277)}) {
        SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask);
        const TestSupport::TempDir root;
        path = root.filePath(QStringLiteral("Caches/logs/app.log"));
        std::shared_ptr<FileOutputHandler> writer;
        {
            const TestSupport::ScopedUmask umask(mask);
            writer = open(1'048'576, 5);
        }
        ASSERT_TRUE(writer);
        EXPECT_EQ(readFile(path), marker);
        EXPECT_EQ(permissions(root.filePath(QStringLiteral("Caches"))), 0700);
        EXPECT_EQ(permissions(root.filePath(QStringLiteral("Caches/logs"))), 0700);
        EXPECT_EQ(permissions(path), 0600);

        write(*writer, line(1));
        EXPECT_EQ(readFile(path), marker + line(1));
    }
}

TEST_F(FileOutputHandlerTest, AppendsTheMarkerToAnExistingFileAndRotatesOnlyOnTheFirstWrite)
{
    const QByteArray earlier = QByteArray("earlier run\n").repeated(10);
    LoggingTest::writeFile(path, earlier);
    auto writer = open(20, 5);
    ASSERT_TRUE(writer);
    EXPECT_EQ(readFile(path), earlier + marker);
    EXPECT_TRUE(filesBesideTheLog().isEmpty());

    write(*writer, line(1));
    EXPECT_EQ(readFile(path), QByteArray());
    expectArchiveHolds(archive(1), earlier + marker + line(1));
}

// The modes hold for what an earlier run, or another program, left looser.
TEST_F(FileOutputHandlerTest, MakesAnExistingFolderFileAndArchivesTheOwnersOnly)
{
    const QString logs = folder.filePath(QStringLiteral("Logs"));
    path = logs + QStringLiteral("/app.log");
    ASSERT_TRUE(QDir().mkpath(logs));
    LoggingTest::writeFile(path, "earlier\n");
    LoggingTest::writeFile(archive(1), "one");
    LoggingTest::writeFile(archive(2), "two");
    const struct {
        QString path;
        int loose;
        int tight;
    } rows[] = {{logs, 0755, 0700}, {path, 0666, 0600}, {archive(1), 0644, 0600}, {archive(2), 0604, 0600}};
    for (const auto& row : rows)
        ASSERT_EQ(::chmod(QFile::encodeName(row.path).constData(), mode_t(row.loose)), 0);

    auto writer = open(1'048'576, 5);
    ASSERT_TRUE(writer);
    for (const auto& row : rows)
        EXPECT_EQ(permissions(row.path), row.tight) << row.path.toStdString();
}

// A link is followed as before, but what it points to is not the writer's and keeps its
// mode.
TEST_F(FileOutputHandlerTest, NeverChangesTheModeOfWhatALinkPointsTo)
{
    const struct {
        const char* name;
        const char* link;   // in the run's folder
        const char* target; // in another folder, made with mode 0644 (file) or 0755 (folder)
        bool folder;
        const char* log;    // the log file in the run's folder
    } rows[] = {
        {"archive", "app.log.2.gz", "kept.gz", false, "app.log"},
        {"log file", "app.log", "kept.log", false, "app.log"},
        {"log folder", "Logs", "Logs", true, "Logs/app.log"},
        {"a folder above", "Caches", "Caches", true, "Caches/Nodra/app.log"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestSupport::TempDir run;
        TestSupport::TempDir elsewhere;
        const QString target = elsewhere.filePath(QString::fromLatin1(row.target));
        if (row.folder)
            ASSERT_TRUE(QDir().mkpath(target));
        else
            LoggingTest::writeFile(target, "the user's\n");
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), row.folder ? 0755 : 0644), 0);
        const QString link = run.filePath(QString::fromLatin1(row.link));
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);

        const QString log = run.filePath(QString::fromLatin1(row.log));
        auto writer = FileOutputHandler::create(QUrl::fromLocalFile(log), 1'048'576, 5);
        ASSERT_TRUE(writer);
        write(*writer, line(1));
        EXPECT_EQ(permissions(target), row.folder ? 0755 : 0644);
        EXPECT_TRUE(readFile(log).endsWith(marker + line(1)));
    }
}

// Two processes appending to one file would overwrite each other's lines.
TEST_F(FileOutputHandlerTest, OneWriterHoldsTheFile)
{
    auto first = open(1'048'576, 5);
    ASSERT_TRUE(first);
    bool inUse = false;
    EXPECT_FALSE(FileOutputHandler::create(QUrl::fromLocalFile(path), 1'048'576, 5, &inUse));
    EXPECT_TRUE(inUse);
    first.reset();
    auto again = FileOutputHandler::create(QUrl::fromLocalFile(path), 1'048'576, 5, &inUse);
    EXPECT_TRUE(again);
    EXPECT_FALSE(inUse);
    again.reset();

    // Another process, here one that holds the same advisory lock.
    QProcess holder;
    holder.start(QStringLiteral("flock"), {path, QStringLiteral("-c"), QStringLiteral("echo held; sleep 30")});
    ASSERT_TRUE(holder.waitForReadyRead(5000));
    EXPECT_FALSE(FileOutputHandler::create(QUrl::fromLocalFile(path), 1'048'576, 5, &inUse));
    EXPECT_TRUE(inUse);
    holder.kill();
    holder.waitForFinished(5000);
    EXPECT_EQ(readFile(path), marker + marker);
}

namespace {

// A second writer of the same file, made from inside a step of the first one's rotation.
struct SecondWriter {
    QString path;
    FileOutputHandler::RotationStep step{};
    std::atomic<bool> armed{false};
    bool inUse = false;
    std::shared_ptr<FileOutputHandler> writer;
};
SecondWriter second;

void startSecondWriter(FileOutputHandler::RotationStep step)
{
    if (step == second.step && second.armed.exchange(false))
        second.writer = FileOutputHandler::create(QUrl::fromLocalFile(second.path), 100, 5, &second.inUse);
}

// The lines of the archives, oldest first, and then of the file.
QByteArray everythingLogged(const QString& log)
{
    QByteArray everything;
    for (qint64 k = 5; k >= 1; --k) {
        const QString archive = FileOutputHandler::archivePath(log, k);
        if (QFile::exists(archive))
            everything += LoggingTest::run(QStringLiteral("zcat"), {archive}).output;
    }
    return everything + readFile(log);
}

} // namespace

// The file's name never stands free or unlocked during a rotation, whichever way it
// goes: another instance started at any step finds the file in use, and every line of
// the first arrives once, in order.
TEST_F(FileOutputHandlerTest, ASecondWriterStartedDuringARotationFindsTheFileInUse)
{
    using Step = FileOutputHandler::RotationStep;
    const struct {
        Way way;
        std::vector<Step> steps;
    } ways[] = {
        {Way::secondName, {Step::movedAside, Step::reopened, Step::archiveWritten, Step::movedRemoved, Step::shifted, Step::placed}},
        {Way::inPlace, {Step::archiveWritten, Step::emptied, Step::shifted, Step::placed}},
        {Way::awayFromLink, {Step::archiveWritten, Step::reopened, Step::shifted, Step::placed}},
    };
    for (const auto& way : ways) {
        for (const Step step : way.steps) {
            SCOPED_TRACE(testing::Message() << "way " << int(way.way) << ", step " << int(step));
            TestSupport::TempDir run;
            const QString log = run.filePath(QStringLiteral("app.log"));
            const WayOfRotation setUp(way.way, log);
            ASSERT_TRUE(setUp.ready);
            // An archive to shift.
            LoggingTest::writeFile(FileOutputHandler::archivePath(log, 1), *FileOutputHandler::gzipMember("earlier\n"));
            auto first = FileOutputHandler::create(QUrl::fromLocalFile(log), 100, 5);
            ASSERT_TRUE(first);

            second.path = log;
            second.step = step;
            second.inUse = false;
            second.armed = true;
            FileOutputHandler::observeRotationSteps(startSecondWriter);
            QByteArray expected = "earlier\n" + marker;
            for (int number = 0; number < 30; ++number) {
                write(*first, line(number));
                expected += line(number);
                if (second.writer)
                    write(*second.writer, "SECOND-" + QByteArray::number(number) + '\n');
            }
            FileOutputHandler::observeRotationSteps(nullptr);
            EXPECT_FALSE(second.armed) << "the step never came";
            EXPECT_FALSE(second.writer);
            EXPECT_TRUE(second.inUse);
            second.writer.reset();
            first.reset();

            EXPECT_EQ(everythingLogged(log), expected);
        }
    }
}

namespace {

std::atomic<FileOutputHandler*> writerToRotate{nullptr};

void rotateOnOpening(FileOutputHandler::RotationStep step)
{
    if (step != FileOutputHandler::RotationStep::opened)
        return;
    if (FileOutputHandler* writer = writerToRotate.exchange(nullptr)) {
        writer->write(line(1));
        writer->waitForPendingWrites();
    }
}

} // namespace

// A second writer opens the file, the first rotates and lets go of it, and only then the
// second locks it: the lock on a file that no longer has the name does not count.
TEST_F(FileOutputHandlerTest, AWriterThatOpenedTheFileBeforeARotationFindsItInUse)
{
    auto first = open(marker.size() + 10, 5);
    ASSERT_TRUE(first);
    writerToRotate = first.get();
    FileOutputHandler::observeRotationSteps(rotateOnOpening);
    bool inUse = false;
    auto second = FileOutputHandler::create(QUrl::fromLocalFile(path), 100, 5, &inUse);
    FileOutputHandler::observeRotationSteps(nullptr);
    EXPECT_FALSE(writerToRotate) << "no rotation came";
    EXPECT_FALSE(second);
    EXPECT_TRUE(inUse);
    second.reset();

    write(*first, line(2));
    expectArchiveHolds(archive(1), marker + line(1));
    EXPECT_EQ(readFile(path), line(2));
}

// After a crash the last line may be torn off: the marker still starts a line.
TEST_F(FileOutputHandlerTest, TheLaunchMarkerStartsALineOfItsOwn)
{
    for (const QByteArray& earlier : {QByteArray("complete\ntorn li"), QByteArray("complete\n"), QByteArray()}) {
        SCOPED_TRACE(earlier.toStdString());
        LoggingTest::writeFile(path, earlier);
        auto writer = open(1'048'576, 5);
        ASSERT_TRUE(writer);
        write(*writer, line(1));
        EXPECT_EQ(readFile(path), earlier + (earlier.endsWith('\n') || earlier.isEmpty() ? "" : "\n") + marker + line(1));
    }
}

TEST_F(FileOutputHandlerTest, RotatesWhenAWriteReachesTheLimitExactly)
{
    struct Row {
        qint64 limit;
        bool rotates;
    };
    for (const Row row : {Row{marker.size() + 20, true}, Row{marker.size() + 21, false}}) {
        SCOPED_TRACE(row.limit);
        QFile::remove(path);
        QFile::remove(archive(1));
        auto writer = open(row.limit, 5);
        ASSERT_TRUE(writer);
        write(*writer, line(1));
        write(*writer, line(2));
        if (row.rotates) {
            EXPECT_EQ(readFile(path), QByteArray());
            expectArchiveHolds(archive(1), marker + line(1) + line(2));
        } else {
            EXPECT_EQ(readFile(path), marker + line(1) + line(2));
            EXPECT_FALSE(QFile::exists(archive(1)));
        }
    }
}

TEST_F(FileOutputHandlerTest, ArchiveIsOneGzipMemberWithAFixedHeaderAndMatchingTrailer)
{
    auto writer = open(marker.size() + 30, 5);
    ASSERT_TRUE(writer);
    for (int number = 1; number <= 3; ++number)
        write(*writer, line(number));
    const QByteArray content = marker + line(1) + line(2) + line(3);
    const QByteArray member = readFile(archive(1));
    ASSERT_GT(member.size(), 18);
    EXPECT_EQ(member.left(10), QByteArray::fromHex("1f8b0800000000000000"));
    const auto crc = static_cast<quint32>(
        crc32(0L, reinterpret_cast<const Bytef*>(content.constData()), static_cast<uInt>(content.size())));
    const auto littleEndian = [](quint32 value) {
        QByteArray bytes;
        for (int shift = 0; shift < 32; shift += 8)
            bytes.append(static_cast<char>((value >> shift) & 0xFF));
        return bytes;
    };
    EXPECT_EQ(member.right(8), littleEndian(crc) + littleEndian(static_cast<quint32>(content.size())));
    expectArchiveHolds(archive(1), content);
}

TEST_F(FileOutputHandlerTest, ShiftsTheArchivesUpByOne)
{
    LoggingTest::writeFile(archive(1), "newest");
    LoggingTest::writeFile(archive(2), "middle");
    LoggingTest::writeFile(archive(3), "oldest");
    auto writer = open(marker.size() + 10, 5);
    ASSERT_TRUE(writer);
    write(*writer, line(1));

    expectArchiveHolds(archive(1), marker + line(1));
    EXPECT_EQ(readFile(archive(2)), "newest");
    EXPECT_EQ(readFile(archive(3)), "middle");
    EXPECT_EQ(readFile(archive(4)), "oldest");
    EXPECT_FALSE(QFile::exists(archive(5)));
}

TEST_F(FileOutputHandlerTest, KeepsAtMostTheConfiguredNumberOfArchives)
{
    for (const qint64 count : {5, 1}) {
        SCOPED_TRACE(count);
        for (const QString& name : filesBesideTheLog())
            QFile::remove(folder.filePath(name));
        QFile::remove(path);
        // A limit of one byte: every write is a rotation.
        auto writer = open(1, count);
        ASSERT_TRUE(writer);
        for (int number = 1; number <= 7; ++number)
            write(*writer, line(number));

        EXPECT_EQ(readFile(path), QByteArray());
        for (qint64 k = 1; k <= count; ++k)
            expectArchiveHolds(archive(k), line(8 - static_cast<int>(k)));
        EXPECT_EQ(filesBesideTheLog().size(), count);
    }
}

TEST_F(FileOutputHandlerTest, WithoutArchivesTheFileIsOnlyEmptied)
{
    auto writer = open(marker.size() + 20, 0);
    ASSERT_TRUE(writer);
    testing::internal::CaptureStdout();
    write(*writer, line(1));
    write(*writer, line(2));
    EXPECT_EQ(readFile(path), QByteArray());
    write(*writer, line(3));
    EXPECT_EQ(readFile(path), line(3));
    EXPECT_TRUE(filesBesideTheLog().isEmpty());
    // Nothing is dropped that an archive would have kept: nothing to say.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(FileOutputHandlerTest, ALimitOfZeroOrLessRotatesAfterEveryWrite)
{
    for (const qint64 limit : {0, -1}) {
        SCOPED_TRACE(limit);
        for (const QString& name : filesBesideTheLog())
            QFile::remove(folder.filePath(name));
        QFile::remove(path);
        auto writer = open(limit, 3);
        ASSERT_TRUE(writer);
        write(*writer, line(1));
        write(*writer, line(2));
        EXPECT_EQ(readFile(path), QByteArray());
        expectArchiveHolds(archive(1), line(2));
        expectArchiveHolds(archive(2), marker + line(1));
        EXPECT_FALSE(QFile::exists(archive(3)));
    }
}

// Lines from several threads, written without waiting, across many rotations: every
// line arrives once, whole, in its thread's order, spread over archives and file.
TEST_F(FileOutputHandlerTest, ConcurrentWritersLoseNothingAcrossRotations)
{
    constexpr int threads = 4;
    constexpr int perThread = 2000;
    auto writer = open(4096, 100);
    ASSERT_TRUE(writer);
    std::vector<std::thread> workers;
    for (int thread = 0; thread < threads; ++thread) {
        workers.emplace_back([&writer, thread] {
            for (int number = 0; number < perThread; ++number)
                writer->write(QStringLiteral("t%1-%2\n").arg(thread).arg(number).toLatin1());
        });
    }
    for (auto& worker : workers)
        worker.join();
    writer->waitForPendingWrites();

    QByteArray everything;
    for (qint64 k = 100; k >= 1; --k) {
        if (!QFile::exists(archive(k)))
            continue;
        const auto unpacked = LoggingTest::run(QStringLiteral("zcat"), {archive(k)});
        ASSERT_EQ(unpacked.exitCode, 0);
        ASSERT_GE(unpacked.output.size(), 4096);
        everything += unpacked.output;
    }
    everything += readFile(path);
    ASSERT_TRUE(everything.startsWith(marker));
    const QList<QByteArray> lines = everything.mid(marker.size()).split('\n');
    ASSERT_EQ(lines.size(), threads * perThread + 1);
    int next[threads] = {};
    for (qsizetype index = 0; index + 1 < lines.size(); ++index) {
        const QList<QByteArray> parts = lines[index].mid(1).split('-');
        ASSERT_EQ(parts.size(), 2) << lines[index].toStdString();
        const int thread = parts[0].toInt();
        ASSERT_EQ(parts[1].toInt(), next[thread]++) << lines[index].toStdString();
    }
}

// A backlog of two 32-byte blocks fills at once: callers wait for the writer instead of
// dropping lines or making more blocks, and every line, a long one too, arrives whole
// and in its thread's order.
TEST_F(FileOutputHandlerTest, AFullBacklogMakesCallersWaitAndLosesNothing)
{
    constexpr int threads = 3;
    constexpr int perThread = 3000;
    const FileOutputHandler::Backlog backlog{32, 2};
    auto writer = FileOutputHandler::create(QUrl::fromLocalFile(path), 1 << 30, 5, nullptr, backlog);
    ASSERT_TRUE(writer);
    const auto text = [](int thread, int number) {
        // Every hundredth line is longer than a block.
        const QByteArray tail = number % 100 == 0 ? QByteArray(40, 'x') : QByteArray();
        return QStringLiteral("t%1-%2-").arg(thread).arg(number).toLatin1() + tail + '\n';
    };
    std::vector<std::thread> workers;
    for (int thread = 0; thread < threads; ++thread) {
        workers.emplace_back([&, thread] {
            for (int number = 0; number < perThread; ++number)
                writer->write(text(thread, number));
        });
    }
    for (auto& worker : workers)
        worker.join();
    writer->waitForPendingWrites();

    const auto statistics = writer->backlogStatistics();
    EXPECT_GT(statistics.waitsForRoom, 0u);
    EXPECT_LE(statistics.blocksMade, backlog.blocks);
    const QByteArray content = readFile(path);
    ASSERT_TRUE(content.startsWith(marker));
    const QList<QByteArray> lines = content.mid(marker.size()).split('\n');
    ASSERT_EQ(lines.size(), threads * perThread + 1);
    int next[threads] = {};
    for (qsizetype index = 0; index + 1 < lines.size(); ++index) {
        const int thread = lines[index].mid(1, 1).toInt();
        ASSERT_EQ(lines[index] + '\n', text(thread, next[thread]++)) << index;
    }
}

// A rotation that cannot archive keeps the lines in the file and leaves the archives
// alone; a later rotation archives all of them.
TEST_F(FileOutputHandlerTest, FailedRotationKeepsEveryLineUntilAnArchiveSucceeds)
{
    // Every archive is there: a failed rotation must not even drop the oldest.
    for (int k = 1; k <= 5; ++k)
        LoggingTest::writeFile(archive(k), "earlier archive " + QByteArray::number(k));

    auto writer = open(100, 5);
    ASSERT_TRUE(writer);
    QByteArray expected = marker;
    {
        // Enough for the fresh file, not for reading the moved one: the rotation fails
        // after the fresh file took the name.
        const DescriptorLimit limit(1);
        for (int number = 1; number <= 15; ++number) {
            write(*writer, line(number));
            expected += line(number);
        }
    }
    EXPECT_EQ(readFile(path), expected);
    for (int k = 1; k <= 5; ++k)
        EXPECT_EQ(readFile(archive(k)), "earlier archive " + QByteArray::number(k));
    EXPECT_EQ(filesBesideTheLog().size(), 5);

    for (int number = 16; number <= 30 && !readFile(path).isEmpty(); ++number) {
        write(*writer, line(number));
        expected += line(number);
    }
    EXPECT_EQ(readFile(path), QByteArray());
    expectArchiveHolds(archive(1), expected);
    for (int k = 2; k <= 5; ++k)
        EXPECT_EQ(readFile(archive(k)), "earlier archive " + QByteArray::number(k - 1));
    EXPECT_EQ(filesBesideTheLog().size(), 5);
}

// Each cut without an archive says on standard output how many bytes it dropped and why.
TEST_F(FileOutputHandlerTest, RotationThatKeepsFailingStillKeepsTheFileBounded)
{
    LoggingTest::writeFile(archive(1), "earlier archive");

    auto writer = open(100, 5);
    ASSERT_TRUE(writer);
    std::vector<std::string> cuts; // what the lines must say, one per cut
    qsizetype size = readFile(path).size();
    testing::internal::CaptureStdout();
    for (int number = 1; number <= 60; ++number) {
        {
            const DescriptorLimit limit(1);
            write(*writer, line(number));
        }
        const qsizetype before = size + line(number).size();
        size = readFile(path).size();
        EXPECT_LT(size, 2 * 100 + 10) << "after line " << number;
        if (size < before)
            cuts.push_back("dropping " + std::to_string(before) + " bytes");
    }
    const QList<QByteArray> printed = QByteArray::fromStdString(testing::internal::GetCapturedStdout()).split('\n');
    ASSERT_EQ(printed.size(), qsizetype(cuts.size()) + 1) << printed.join('\n').toStdString();
    EXPECT_GE(cuts.size(), 2u);
    for (std::size_t index = 0; index < cuts.size(); ++index) {
        const std::string text = printed[qsizetype(index)].toStdString();
        EXPECT_NE(text.find(cuts[index]), std::string::npos) << text;
        EXPECT_NE(text.find(path.toStdString()), std::string::npos) << text;
        EXPECT_NE(text.find(std::strerror(EMFILE)), std::string::npos) << text;
    }
    EXPECT_EQ(readFile(archive(1)), "earlier archive");
    EXPECT_EQ(filesBesideTheLog(), QStringList{QFileInfo(archive(1)).fileName()});
}

namespace {

// Sixty lines after the marker at a limit of 100 bytes and five archives: six rotations,
// the last five kept. Archive k holds lines 59 - 10k to 68 - 10k, the file line 59.
void writeSixtyLines(FileOutputHandler& writer)
{
    for (int number = 0; number < 60; ++number)
        writer.write(line(number));
    writer.waitForPendingWrites();
}

void expectSixtyLinesKept(const QString& log)
{
    for (int k = 1; k <= 5; ++k) {
        QByteArray lines;
        for (int number = 59 - 10 * k; number <= 68 - 10 * k; ++number)
            lines += line(number);
        expectArchiveHolds(FileOutputHandler::archivePath(log, k), lines);
    }
    EXPECT_EQ(readFile(log), line(59));
    QStringList names = QDir(QFileInfo(log).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("app.log"), QStringLiteral("app.log.1.gz"), QStringLiteral("app.log.2.gz"),
                                  QStringLiteral("app.log.3.gz"), QStringLiteral("app.log.4.gz"), QStringLiteral("app.log.5.gz")}));
}

} // namespace

// Where the file cannot get a second name, it is archived and emptied in place: no line
// is lost, and standard output says so once.
TEST_F(FileOutputHandlerTest, WithoutHardLinksTheFileIsRotatedInPlaceAndNothingIsLost)
{
    for (const int refusal : {EPERM, EOPNOTSUPP, ENOSYS, EMLINK}) {
        SCOPED_TRACE(refusal);
        TestSupport::TempDir run;
        const QString log = run.filePath(QStringLiteral("app.log"));
        hardLinkRefusal = refusal;
        const WayOfRotation inPlace(Way::inPlace, log);
        testing::internal::CaptureStdout();
        auto writer = FileOutputHandler::create(QUrl::fromLocalFile(log), 100, 5);
        ASSERT_TRUE(writer);
        writeSixtyLines(*writer);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
        EXPECT_NE(printed.find(log.toStdString()), std::string::npos) << printed;
        EXPECT_NE(printed.find(std::strerror(refusal)), std::string::npos) << printed;
        EXPECT_NE(printed.find("in place"), std::string::npos) << printed;
        writer.reset();
        expectSixtyLinesKept(log);
    }
    hardLinkRefusal = EPERM;
}

// The same on a real exFAT file system, which has no hard links: one writer holds the
// file there as elsewhere.
TEST_F(FileOutputHandlerTest, OnExfatTheFileIsRotatedInPlaceAndNothingIsLost)
{
    const TestSupport::ExfatMount exfat;
    if (!exfat.isMounted())
        GTEST_SKIP() << "no exFAT file system: " << exfat.failure().toStdString();
    const QString log = exfat.path() + QStringLiteral("/Logs/app.log");
    {
        auto writer = FileOutputHandler::create(QUrl::fromLocalFile(log), 100, 5);
        ASSERT_TRUE(writer);
        bool inUse = false;
        EXPECT_FALSE(FileOutputHandler::create(QUrl::fromLocalFile(log), 100, 5, &inUse));
        EXPECT_TRUE(inUse) << "no lock on exFAT";
        writeSixtyLines(*writer);
    }
    expectSixtyLinesKept(log);
}

// A link at the log's name is the user's choice: the lines written through it reach an
// archive, and what it points to is neither removed nor emptied nor given another mode.
// The log goes on in a file of its own at the name.
TEST_F(FileOutputHandlerTest, LinesWrittenThroughALinkReachAnArchiveAndItsFileIsKept)
{
    const WayOfRotation link(Way::awayFromLink, path);
    ASSERT_TRUE(link.ready);
    LoggingTest::writeFile(link.target, "the user's\n");
    ASSERT_EQ(::chmod(QFile::encodeName(link.target).constData(), 0644), 0);
    testing::internal::CaptureStdout();
    auto writer = open(100, 5);
    ASSERT_TRUE(writer);
    QByteArray expected = "the user's\n" + marker;
    for (int number = 0; number < 30; ++number) {
        writer->write(line(number));
        expected += line(number);
    }
    writer->waitForPendingWrites();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_NE(printed.find(link.target.toStdString()), std::string::npos) << printed;

    EXPECT_EQ(everythingLogged(path), expected);
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    // The first of three rotations archived it.
    EXPECT_EQ(LoggingTest::run(QStringLiteral("zcat"), {archive(3)}).output, readFile(link.target));
    EXPECT_TRUE(readFile(link.target).startsWith("the user's\n" + marker + line(0)));
    EXPECT_EQ(permissions(link.target), 0644);
    EXPECT_EQ(filesBesideTheLog().size(), 3);
}

// A link at the log's name into one of the writer's own names would have the lines
// written where a rotation removes, judges or archives them (or made there, where it
// dangles). A file of its own takes the name at the first opening, what the link led to is
// that name's own, and every line of two runs is kept.
TEST_F(FileOutputHandlerTest, ALinkAtTheNameIntoTheWritersOwnNamesGivesWayAndNoLineIsLost)
{
    const QByteArray moved = "moved 1\nmoved 2\n";
    const QByteArray pending = "pending 1\n"; // in a pending archive beside an emptied file
    const QByteArray archived = "archived 1\n";
    // How the link names the target in the run's folder.
    enum class Via { relativePath, absolutePath, linkElsewhere, linkToTheFolder, fortyLinks };
    const struct {
        const char* name;
        const char* target;
        std::optional<QByteArray> content; // none: the link dangles
        QByteArray kept;                   // the lines the target holds
        const char* archive;               // where they are kept
        Via via = Via::relativePath;
    } rows[] = {
        {"moved name, dangling", "app.log.rotating", std::nullopt, "", nullptr},
        {"moved name, a moved file", "app.log.rotating", moved, moved, "app.log.1.gz"},
        {"fresh name, dangling", "app.log.fresh", std::nullopt, "", nullptr},
        {"fresh name, a fresh file left over", "app.log.fresh", QByteArray(), "", nullptr},
        {"pending archive, dangling", "app.log.1.gz.tmp", std::nullopt, "", nullptr},
        {"pending archive", "app.log.1.gz.tmp", *FileOutputHandler::gzipMember(pending), pending, "app.log.1.gz"},
        {"archive, dangling", "app.log.2.gz", std::nullopt, "", nullptr},
        {"archive", "app.log.2.gz", *FileOutputHandler::gzipMember(archived), archived, "app.log.2.gz"},
        {"archive beyond the count, dangling", "app.log.9.gz", std::nullopt, "", nullptr},
        {"archive 1", "app.log.1.gz", *FileOutputHandler::gzipMember(archived), archived, "app.log.1.gz"},
        {"archive of two digits, dangling", "app.log.12.gz", std::nullopt, "", nullptr},
        {"absolute path", "app.log.fresh", std::nullopt, "", nullptr, Via::absolutePath},
        {"through a link elsewhere", "app.log.rotating", moved, moved, "app.log.1.gz", Via::linkElsewhere},
        {"through a link to the folder", "app.log.1.gz.tmp", *FileOutputHandler::gzipMember(pending), pending,
         "app.log.1.gz", Via::linkToTheFolder},
        {"through as many links as the kernel follows", "app.log.rotating", moved, moved, "app.log.1.gz",
         Via::fortyLinks},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestSupport::TempDir run;
        TestSupport::TempDir elsewhere;
        const QString log = run.filePath(QStringLiteral("app.log"));
        const QString target = run.filePath(QString::fromLatin1(row.target));
        if (row.content)
            LoggingTest::writeFile(target, *row.content);
        QString linked = QString::fromLatin1(row.target);
        if (row.via == Via::absolutePath) {
            linked = target;
        } else if (row.via == Via::linkElsewhere) {
            linked = elsewhere.filePath(QStringLiteral("hop"));
            ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(linked).constData()), 0);
        } else if (row.via == Via::linkToTheFolder) {
            const QString folderLink = elsewhere.filePath(QStringLiteral("logs"));
            ASSERT_EQ(::symlink(QFile::encodeName(run.path()).constData(), QFile::encodeName(folderLink).constData()), 0);
            linked = folderLink + u'/' + QString::fromLatin1(row.target);
        } else if (row.via == Via::fortyLinks) {
            // 39 links elsewhere, and the one at the name.
            linked = target;
            for (int hop = 39; hop >= 1; --hop) {
                const QString next = elsewhere.filePath(QStringLiteral("hop-%1").arg(hop));
                ASSERT_EQ(::symlink(QFile::encodeName(linked).constData(), QFile::encodeName(next).constData()), 0);
                linked = next;
            }
        }
        ASSERT_EQ(::symlink(QFile::encodeName(linked).constData(), QFile::encodeName(log).constData()), 0);

        QByteArray expected = row.kept;
        testing::internal::CaptureStdout();
        for (int start = 1; start <= 2; ++start) {
            auto writer = FileOutputHandler::create(QUrl::fromLocalFile(log), 1'048'576, 5);
            ASSERT_TRUE(writer);
            expected += marker;
            for (int number = 10 * start; number < 10 * start + 3; ++number) {
                writer->write(line(number));
                expected += line(number);
            }
        }
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
        EXPECT_NE(printed.find(log.toStdString()), std::string::npos) << printed;
        EXPECT_NE(printed.find(row.target), std::string::npos) << printed;

        EXPECT_FALSE(QFileInfo(log).isSymLink());
        EXPECT_EQ(everythingLogged(log), expected);
        QStringList names{QStringLiteral("app.log")};
        if (row.archive) {
            names.append(QString::fromLatin1(row.archive));
            expectArchiveHolds(run.filePath(QString::fromLatin1(row.archive)), row.kept);
        }
        EXPECT_EQ(QDir(run.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), names);
    }
}

// One link more than the kernel follows: nothing is written through the chain, and the
// writer says why.
TEST_F(FileOutputHandlerTest, AChainOfLinksLongerThanTheKernelFollowsIsLeftAlone)
{
    TestSupport::TempDir elsewhere;
    const QString target = folder.filePath(QStringLiteral("app.log.rotating"));
    LoggingTest::writeFile(target, "moved 1\n");
    QString linked = target;
    for (int hop = 40; hop >= 1; --hop) {
        const QString next = elsewhere.filePath(QStringLiteral("hop-%1").arg(hop));
        ASSERT_EQ(::symlink(QFile::encodeName(linked).constData(), QFile::encodeName(next).constData()), 0);
        linked = next;
    }
    ASSERT_EQ(::symlink(QFile::encodeName(linked).constData(), QFile::encodeName(path).constData()), 0);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(open(1'048'576, 5));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_EQ(printed.rfind("Error creating log consumer: ", 0), 0u) << printed;
    EXPECT_NE(printed.find(path.toStdString()), std::string::npos) << printed;
    EXPECT_NE(printed.find(std::strerror(ELOOP)), std::string::npos) << printed;
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_EQ(readFile(target), "moved 1\n");
    EXPECT_EQ(filesBesideTheLog(), QStringList{QStringLiteral("app.log.rotating")});
}

// Two starting at once at such a link: one takes the name, the other finds it in use.
TEST_F(FileOutputHandlerTest, OfTwoWritersStartingAtALinkIntoTheOwnNamesOneWrites)
{
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        TestSupport::TempDir run;
        const QString log = run.filePath(QStringLiteral("app.log"));
        ASSERT_EQ(::symlink("app.log.fresh", QFile::encodeName(log).constData()), 0);
        std::atomic<int> ready{0};
        std::shared_ptr<FileOutputHandler> writers[2];
        bool inUse[2] = {};
        const auto start = [&](int index) {
            ++ready;
            while (ready.load() < 2) {
            }
            writers[index] = FileOutputHandler::create(QUrl::fromLocalFile(log), 1'048'576, 5, &inUse[index]);
        };
        testing::internal::CaptureStdout();
        std::thread first(start, 0);
        std::thread second(start, 1);
        first.join();
        second.join();
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_NE(bool(writers[0]), bool(writers[1])) << printed;
        EXPECT_TRUE(inUse[0] || inUse[1]);
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;

        write(*(writers[0] ? writers[0] : writers[1]), line(1));
        EXPECT_FALSE(QFileInfo(log).isSymLink());
        EXPECT_EQ(readFile(log), marker + line(1));
    }
}

// At the bound, a file behind a link is not emptied: the lines stay in it.
TEST_F(FileOutputHandlerTest, AFileBehindALinkIsNeverEmptiedWhenRotationKeepsFailing)
{
    const WayOfRotation link(Way::awayFromLink, path);
    ASSERT_TRUE(link.ready);
    auto writer = open(100, 5);
    ASSERT_TRUE(writer);
    QByteArray expected = marker;
    {
        // Nothing can be opened: no archive, no fresh file.
        const DescriptorLimit limit(0);
        for (int number = 0; number < 40; ++number) {
            write(*writer, line(number));
            expected += line(number);
        }
    }
    EXPECT_EQ(readFile(link.target), expected);
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_FALSE(QFile::exists(archive(1)));

    write(*writer, line(40));
    expectArchiveHolds(archive(1), expected + line(40));
    EXPECT_EQ(readFile(link.target), expected + line(40));
    EXPECT_EQ(readFile(path), QByteArray());
    EXPECT_EQ(filesBesideTheLog(), QStringList{QFileInfo(archive(1)).fileName()});
}

// A rotation gives back the descriptors it takes, whichever way it goes.
TEST_F(FileOutputHandlerTest, RotationsLeakNoDescriptor)
{
    for (const Way way : {Way::secondName, Way::inPlace, Way::awayFromLink}) {
        SCOPED_TRACE(int(way));
        TestSupport::TempDir run;
        const QString log = run.filePath(QStringLiteral("app.log"));
        const WayOfRotation setUp(way, log);
        ASSERT_TRUE(setUp.ready);
        // A limit of one byte: every write is a rotation.
        auto writer = FileOutputHandler::create(QUrl::fromLocalFile(log), 1, 5);
        ASSERT_TRUE(writer);
        write(*writer, line(0));
        const int before = openDescriptors();
        for (int number = 1; number <= 200; ++number)
            write(*writer, line(number));
        EXPECT_LE(openDescriptors(), before + 3);
        expectArchiveHolds(FileOutputHandler::archivePath(log, 1), line(200));
        if (way == Way::awayFromLink) {
            // The first rotation let go of the user's file, and of its lock.
            const int descriptor = ::open(QFile::encodeName(setUp.target).constData(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(descriptor, 0);
            EXPECT_EQ(::flock(descriptor, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
            ::close(descriptor);
        }
    }
}

// A rotation makes the file it leaves at the name, and the archive, itself: each is the
// owner's alone whatever the umask, and whichever way the rotation went.
TEST_F(FileOutputHandlerTest, TheFilesARotationMakesAreTheOwnersAloneUnderAnyUmask)
{
    using TestSupport::ScopedUmask;
    for (const mode_t mask : {mode_t(022), mode_t(0), mode_t(0277)}) {
        for (const Way way : {Way::secondName, Way::inPlace, Way::awayFromLink}) {
            SCOPED_TRACE(testing::Message() << "way " << int(way) << ", umask 0" << std::oct << mask);
            TestSupport::TempDir run;
            const QString log = run.filePath(QStringLiteral("app.log"));
            const WayOfRotation setUp(way, log);
            ASSERT_TRUE(setUp.ready);
            const ScopedUmask umask(mask);
            testing::internal::CaptureStdout(); // in place and from a link, the writer says so
            auto writer = FileOutputHandler::create(QUrl::fromLocalFile(log), marker.size() + 10, 5);
            if (writer) {
                write(*writer, line(1));
                write(*writer, line(2));
            }
            testing::internal::GetCapturedStdout();
            ASSERT_TRUE(writer);

            expectArchiveHolds(FileOutputHandler::archivePath(log, 1), marker + line(1));
            EXPECT_EQ(readFile(log), line(2));
            EXPECT_EQ(ScopedUmask::modeOf(log), 0600);
            // Read-only is the owner's alone too.
            EXPECT_EQ(ScopedUmask::modeOf(FileOutputHandler::archivePath(log, 1)) & 0177, 0);
        }
    }
}

// A pending archive left on its own is archive 1 only where the file no longer holds its
// lines: a rotation cut short after writing it, or while writing it, left the file whole,
// and a start then appended its marker.
TEST_F(FileOutputHandlerTest, ALonePendingArchiveIsPlacedOnlyWhereTheFileLostItsLines)
{
    const QByteArray many = QByteArray("a line of the file\n").repeated(200);
    // Inflates whole, but one byte of its trailer is off.
    const auto trailerChanged = [](qsizetype fromEnd) {
        QByteArray member = *FileOutputHandler::gzipMember("A\nB\n");
        member[member.size() - fromEnd] = char(member[member.size() - fromEnd] ^ 1);
        return member;
    };
    const QByteArray wrongCrc = trailerChanged(8);
    const QByteArray wrongLength = trailerChanged(4);
    const struct {
        const char* name;
        QByteArray file;    // before the start
        QByteArray pending; // a gzip member, or part of one
        bool placed;
    } rows[] = {
        {"file not emptied", "A\nB\n", *FileOutputHandler::gzipMember("A\nB\n"), false},
        {"file not emptied, last line torn", "A\nB", *FileOutputHandler::gzipMember("A\nB"), false},
        {"archive torn", many, FileOutputHandler::gzipMember(many)->left(40), false},
        {"file emptied", "", *FileOutputHandler::gzipMember("A\nB\n"), true},
        {"file emptied, new lines", "C\n", *FileOutputHandler::gzipMember("A\nB\n"), true},
        // The file then begins with the archived bytes, but no marker follows them.
        {"file emptied, the archive only a marker", "", *FileOutputHandler::gzipMember(marker), true},
        // Damaged in any way, it is dropped; beside a file that was not emptied, no line
        // goes with it.
        {"file emptied, archive torn", "", FileOutputHandler::gzipMember(many)->left(40), false},
        {"file not emptied, wrong CRC", "A\nB\n", wrongCrc, false},
        {"file emptied, wrong CRC", "", wrongCrc, false},
        {"file not emptied, wrong length", "A\nB\n", wrongLength, false},
        {"file emptied, wrong length", "", wrongLength, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestSupport::TempDir run;
        const QString log = run.filePath(QStringLiteral("app.log"));
        LoggingTest::writeFile(log, row.file);
        LoggingTest::writeFile(FileOutputHandler::archivePath(log, 1) + QStringLiteral(".tmp"), row.pending);
        auto writer = FileOutputHandler::create(QUrl::fromLocalFile(log), 1'048'576, 5);
        ASSERT_TRUE(writer);
        const QByteArray started = row.file + (row.file.isEmpty() || row.file.endsWith('\n') ? "" : "\n") + marker;
        EXPECT_EQ(readFile(log), started);
        const QStringList names = QDir(run.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        if (row.placed) {
            EXPECT_EQ(names, (QStringList{QStringLiteral("app.log"), QStringLiteral("app.log.1.gz")}));
            EXPECT_EQ(readFile(FileOutputHandler::archivePath(log, 1)), row.pending);
        } else {
            EXPECT_EQ(names, QStringList{QStringLiteral("app.log")});
        }
    }
}

// An empty file left at the moved name holds no line: it makes no archive, and the
// archives keep their numbers.
TEST_F(FileOutputHandlerTest, AnEmptyLeftoverMakesNoArchive)
{
    LoggingTest::writeFile(archive(1), *FileOutputHandler::gzipMember("newer\n"));
    LoggingTest::writeFile(archive(2), *FileOutputHandler::gzipMember("older\n"));
    LoggingTest::writeFile(folder.filePath(QStringLiteral("app.log.rotating")), QByteArray());
    auto writer = open(marker.size() + 10, 5);
    ASSERT_TRUE(writer);
    EXPECT_EQ(filesBesideTheLog(), (QStringList{QStringLiteral("app.log.1.gz"), QStringLiteral("app.log.2.gz")}));
    expectArchiveHolds(archive(1), "newer\n");

    write(*writer, line(1));
    expectArchiveHolds(archive(1), marker + line(1));
    expectArchiveHolds(archive(2), "newer\n");
    expectArchiveHolds(archive(3), "older\n");
    EXPECT_EQ(filesBesideTheLog().size(), 3);
}

// Whatever stands at a name a rotation uses and is not a plain file the writer can read
// is removed, a link never followed, with a line on standard output; rotation goes on.
TEST_F(FileOutputHandlerTest, RemovesLeftoversThatAreNotReadableFilesAndRotates)
{
    enum class Kind { linkToFile, linkToFolder, danglingLink, folder, pipe, unreadableFile };
    const struct {
        const char* name;
        Kind kind;
    } kinds[] = {
        {"link to a file", Kind::linkToFile}, {"link to a folder", Kind::linkToFolder},
        {"dangling link", Kind::danglingLink}, {"folder", Kind::folder},
        {"pipe", Kind::pipe},                  {"unreadable file", Kind::unreadableFile},
    };
    const QString names[] = {QStringLiteral("app.log.rotating"), QStringLiteral("app.log.1.gz.tmp"),
                             QStringLiteral("app.log.fresh")};
    for (const QString& name : names) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(name.toStdString() + ": " + kind.name);
            TestSupport::TempDir run;
            TestSupport::TempDir elsewhere;
            const QString log = run.filePath(QStringLiteral("app.log"));
            const QString leftover = run.filePath(name);
            const QByteArray native = QFile::encodeName(leftover);
            const QString targetFile = elsewhere.filePath(QStringLiteral("file"));
            const QString targetFolder = elsewhere.filePath(QStringLiteral("folder"));
            LoggingTest::writeFile(targetFile, "the user's\n");
            ASSERT_EQ(::chmod(QFile::encodeName(targetFile).constData(), 0644), 0);
            ASSERT_TRUE(QDir().mkpath(targetFolder));
            LoggingTest::writeFile(targetFolder + QStringLiteral("/inside"), "the user's\n");

            switch (kind.kind) {
            case Kind::linkToFile:
                ASSERT_EQ(::symlink(QFile::encodeName(targetFile).constData(), native.constData()), 0);
                break;
            case Kind::linkToFolder:
                ASSERT_EQ(::symlink(QFile::encodeName(targetFolder).constData(), native.constData()), 0);
                break;
            case Kind::danglingLink:
                ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.filePath(QStringLiteral("gone"))).constData(),
                                    native.constData()),
                          0);
                break;
            case Kind::folder:
                ASSERT_TRUE(QDir().mkpath(leftover + QStringLiteral("/deeper")));
                LoggingTest::writeFile(leftover + QStringLiteral("/deeper/file"), "x");
                ASSERT_EQ(::symlink(QFile::encodeName(targetFolder).constData(),
                                    QFile::encodeName(leftover + QStringLiteral("/link")).constData()),
                          0);
                break;
            case Kind::pipe:
                ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
                break;
            case Kind::unreadableFile:
                LoggingTest::writeFile(leftover, "lines nobody can read\n");
                ASSERT_EQ(::chmod(native.constData(), 0), 0);
                break;
            }

            std::shared_ptr<FileOutputHandler> writer;
            std::string printed;
            {
                // Root reads any file; without that power, nor does the writer's thread.
                const TestSupport::ScopedPermissionChecks checks;
                if (kind.kind == Kind::unreadableFile) {
                    const int descriptor = ::open(native.constData(), O_RDONLY);
                    if (descriptor >= 0)
                        ::close(descriptor);
                    ASSERT_LT(descriptor, 0) << "the file is still readable";
                }
                testing::internal::CaptureStdout();
                writer = FileOutputHandler::create(QUrl::fromLocalFile(log), marker.size() + 20, 5);
                printed = testing::internal::GetCapturedStdout();
            }
            ASSERT_TRUE(writer);
            write(*writer, line(1));
            write(*writer, line(2));

            // A plain file at the fresh name is an unused fresh file: it goes without a word.
            const bool reported = !(name.endsWith(QStringLiteral(".fresh")) && kind.kind == Kind::unreadableFile);
            EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), reported ? 1 : 0) << printed;
            if (reported) {
                EXPECT_NE(printed.find(native.toStdString()), std::string::npos) << printed;
            }
            EXPECT_EQ(QDir(run.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                      (QStringList{QStringLiteral("app.log"), QStringLiteral("app.log.1.gz")}));
            expectArchiveHolds(FileOutputHandler::archivePath(log, 1), marker + line(1) + line(2));
            EXPECT_EQ(readFile(targetFile), "the user's\n");
            EXPECT_EQ(permissions(targetFile), 0644);
            EXPECT_EQ(readFile(targetFolder + QStringLiteral("/inside")), "the user's\n");
        }
    }
}

TEST_F(FileOutputHandlerTest, ReportsAFileThatCannotBeOpened)
{
    LoggingTest::writeFile(folder.filePath(QStringLiteral("plain")), "a file, not a folder");
    for (const QString& where : {folder.filePath(QStringLiteral("plain/app.log")),
                                 folder.filePath(QStringLiteral("plain/deeper/app.log")), folder.path()}) {
        SCOPED_TRACE(where.toStdString());
        testing::internal::CaptureStdout();
        const auto writer = FileOutputHandler::create(QUrl::fromLocalFile(where), 100, 5);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(writer);
        EXPECT_EQ(printed.rfind("Error creating log consumer: ", 0), 0u) << printed;
        EXPECT_EQ(printed.back(), '\n');
    }
}

// A rotation killed after each of its steps, then a fresh writer: every line is found
// once, in order, across the archives and the file; every archive is whole; the archive
// numbers have no hole and nothing of the rotation is left over.
namespace {

using Step = FileOutputHandler::RotationStep;

constexpr char crashVariable[] = "NODRA_ROTATION_CRASH";

// The child's limit: with ten-byte lines the first rotation archives the launch marker
// and lines 0 to 8, rotation r > 1 lines 10r - 11 to 10r - 2.
constexpr qint64 crashLimit = 100;

struct CrashPoint {
    int rotation = 0;
    Step step = Step::movedAside;
    int occurrence = 1;
};

CrashPoint crashPoint;
std::atomic<int> rotationsPlaced{0};
std::atomic<int> occurrencesSeen{0};

void killAtCrashPoint(Step step)
{
    if (rotationsPlaced.load() + 1 == crashPoint.rotation && step == crashPoint.step
        && ++occurrencesSeen == crashPoint.occurrence)
        ::raise(SIGKILL);
    if (step == Step::placed)
        ++rotationsPlaced;
}

// The child: "<log path>;<archives>;<rotation>;<step>;<occurrence>;<way>" in the variable.
const bool crashChildRegistered = [] {
    if (!qEnvironmentVariableIsSet(crashVariable))
        return false;
    testing::RegisterTest("FileOutputHandlerCrashChild", "WritesUntilKilled", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> testing::Test* {
                              struct Child : testing::Test {
                                  void TestBody() override
                                  {
                                      const QStringList parts = qEnvironmentVariable(crashVariable).split(u';');
                                      ASSERT_EQ(parts.size(), 6);
                                      crashPoint = {parts[2].toInt(), Step(parts[3].toInt()), parts[4].toInt()};
                                      if (Way(parts[5].toInt()) == Way::inPlace)
                                          FileOutputHandler::useHardLinkFunction(refuseHardLink);
                                      FileOutputHandler::observeRotationSteps(killAtCrashPoint);
                                      auto writer = FileOutputHandler::create(QUrl::fromLocalFile(parts[0]), crashLimit,
                                                                              parts[1].toLongLong());
                                      ASSERT_TRUE(writer);
                                      for (int number = 0; number < 1000; ++number) {
                                          writer->write(line(number));
                                          writer->waitForPendingWrites();
                                      }
                                      FileOutputHandler::observeRotationSteps(nullptr);
                                  }
                              };
                              return new Child;
                          });
    return true;
}();

} // namespace

TEST_F(FileOutputHandlerTest, ARotationKilledAfterAnyStepLosesAndRepeatsNoLine)
{
    if (crashChildRegistered)
        GTEST_SKIP() << "inside a crash child";
    const struct {
        const char* name;
        qint64 archives;
        int rotation;
        Step step;
        int occurrence;
        bool tornArchive; // the pending archive cut in half after the kill
        Way way = Way::secondName;
    } rows[] = {
        {"moved aside", 5, 3, Step::movedAside, 1, false},
        {"reopened", 5, 3, Step::reopened, 1, false},
        {"archive written", 5, 3, Step::archiveWritten, 1, false},
        {"archive torn", 5, 3, Step::archiveWritten, 1, true},
        {"moved file removed", 5, 3, Step::movedRemoved, 1, false},
        {"first archive shifted", 5, 3, Step::shifted, 1, false},
        {"second archive shifted", 5, 3, Step::shifted, 2, false},
        {"placed", 5, 3, Step::placed, 1, false},
        // Every number taken: the oldest archive goes, once.
        {"full: moved aside", 3, 5, Step::movedAside, 1, false},
        {"full: moved file removed", 3, 5, Step::movedRemoved, 1, false},
        {"full: oldest replaced", 3, 5, Step::shifted, 1, false},
        {"full: second archive shifted", 3, 5, Step::shifted, 2, false},
        {"full: placed", 3, 5, Step::placed, 1, false},
        // The archive is written while the file still holds its lines, then the file is
        // emptied.
        {"in place: archive written", 5, 3, Step::archiveWritten, 1, false, Way::inPlace},
        {"in place: archive torn", 5, 3, Step::archiveWritten, 1, true, Way::inPlace},
        {"in place: emptied", 5, 3, Step::emptied, 1, false, Way::inPlace},
        {"in place: first archive shifted", 5, 3, Step::shifted, 1, false, Way::inPlace},
        {"in place: second archive shifted", 5, 3, Step::shifted, 2, false, Way::inPlace},
        {"in place: placed", 5, 3, Step::placed, 1, false, Way::inPlace},
        {"in place, full: emptied", 3, 5, Step::emptied, 1, false, Way::inPlace},
        {"in place, full: oldest replaced", 3, 5, Step::shifted, 1, false, Way::inPlace},
        {"in place, full: placed", 3, 5, Step::placed, 1, false, Way::inPlace},
        // The first rotation archives what the link points to, then a fresh file takes
        // the name.
        {"link: archive written", 5, 1, Step::archiveWritten, 1, false, Way::awayFromLink},
        {"link: archive torn", 5, 1, Step::archiveWritten, 1, true, Way::awayFromLink},
        {"link: replaced", 5, 1, Step::reopened, 1, false, Way::awayFromLink},
        {"link: placed", 5, 1, Step::placed, 1, false, Way::awayFromLink},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestSupport::TempDir run;
        const QString log = run.filePath(QStringLiteral("app.log"));
        const WayOfRotation setUp(row.way, log);
        ASSERT_TRUE(setUp.ready);

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(crashVariable),
                           QStringLiteral("%1;%2;%3;%4;%5;%6")
                               .arg(log)
                               .arg(row.archives)
                               .arg(row.rotation)
                               .arg(int(row.step))
                               .arg(row.occurrence)
                               .arg(int(row.way)));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=FileOutputHandlerCrashChild.*")});
        ASSERT_TRUE(child.waitForFinished(60'000));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAll().toStdString();

        const QString pending = FileOutputHandler::archivePath(log, 1) + QStringLiteral(".tmp");
        if (row.tornArchive) {
            QFile file(pending);
            ASSERT_TRUE(file.exists());
            ASSERT_TRUE(file.resize(file.size() / 2));
        }

        auto writer = FileOutputHandler::create(QUrl::fromLocalFile(log), crashLimit, row.archives);
        ASSERT_TRUE(writer);
        for (int number = 1000; number < 1005; ++number)
            writer->write(line(number));
        writer.reset();

        const qint64 kept = std::min<qint64>(row.rotation, row.archives);
        QStringList expectedNames{QStringLiteral("app.log")};
        for (qint64 k = 1; k <= kept; ++k)
            expectedNames.append(QFileInfo(FileOutputHandler::archivePath(log, k)).fileName());
        QStringList names = QDir(run.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        expectedNames.sort();
        names.sort();
        EXPECT_EQ(names, expectedNames);

        QByteArray everything;
        for (qint64 k = kept; k >= 1; --k) {
            const QString archive = FileOutputHandler::archivePath(log, k);
            EXPECT_EQ(LoggingTest::run(QStringLiteral("gzip"), {QStringLiteral("-t"), archive}).exitCode, 0) << k;
            everything += LoggingTest::run(QStringLiteral("zcat"), {archive}).output;
        }
        everything += readFile(log);

        // The last line before the kill started rotation `rotation`.
        const int firstKept = row.rotation > row.archives ? 10 * int(row.rotation - row.archives + 1) - 11 : 0;
        QList<int> expected;
        for (int number = firstKept; number <= 10 * row.rotation - 2; ++number)
            expected.append(number);
        for (int number = 1000; number < 1005; ++number)
            expected.append(number);
        QList<int> found;
        int markers = 0;
        for (const QByteArray& text : everything.split('\n')) {
            if (text + '\n' == marker)
                ++markers;
            else if (text.startsWith("line-"))
                found.append(text.mid(5).toInt());
            else
                EXPECT_TRUE(text.isEmpty()) << text.toStdString();
        }
        EXPECT_EQ(found, expected);
        EXPECT_EQ(markers, row.rotation > row.archives ? 1 : 2);
        if (row.way == Way::awayFromLink) {
            EXPECT_FALSE(QFileInfo(log).isSymLink());
            QByteArray linked = marker;
            for (int number = 0; number <= 8; ++number)
                linked += line(number);
            EXPECT_TRUE(readFile(setUp.target).startsWith(linked)) << readFile(setUp.target).toStdString();
        }
    }
}
