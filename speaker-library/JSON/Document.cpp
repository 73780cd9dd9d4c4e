#include "JSON/Document.h"

#include "Core/MainThread.h"
#include "Core/Files.h"
#include "JSON/Coding.h"

#include <QCoreApplication>
#include <QTimer>

#include <simdjson.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

namespace JSON {

namespace {

// A parser and its input buffer keep their size for the next document of the thread.
// Beyond this much text they go to the process's one kept large parser instead, so a
// thread that once read a large document does not hold it for good.
constexpr std::size_t keptCapacity = 1 << 20;
// Text beyond this is read by a parser of its own, let go after use.
constexpr std::size_t largestKeptCapacity = 16 << 20;
// The kept large parser is let go after this long without use.
constexpr std::chrono::milliseconds largeParserIdleTime(10'000);
static_assert(std::size_t(Core::Files::readSlack) >= simdjson::SIMDJSON_PADDING, "file reads are parsed in place");

// Bytes allocated past the end of the text. Not capacity() - size(): capacity() also
// counts the room before the data that remove(0, n) or a read out of a device's
// buffer leaves. (data_ptr() only hands out the array's pointer; Qt 6.4 has no const
// overload of it.)
qsizetype roomAfter(const QByteArray& text)
{
    return const_cast<QByteArray&>(text).data_ptr().freeSpaceAtEnd();
}

} // namespace

struct Document::Parser {
    simdjson::dom::parser parser;
    std::unique_ptr<char[]> input;
    std::size_t inputCapacity = 0;
    bool parsedInPlace = false;

    // Lends an idle parser (the thread's for small text, the process's kept one for
    // large text), or a new one; nested documents get their own.
    static Parser* acquire(std::size_t size)
    {
        if (size > keptCapacity && size <= largestKeptCapacity) {
            if (Parser* parser = Large::take())
                return parser;
        } else if (Parser* parser = idle().release()) {
            return parser;
        }
        auto parser = std::make_unique<Parser>();
        if (parser->parser.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, std::size_t(maximumNestingDepth))
            != simdjson::SUCCESS)
            return nullptr;
        return parser.release();
    }

    static void giveBack(Parser* parser)
    {
        std::unique_ptr<Parser> owned(parser);
        if (!owned)
            return;
        const std::size_t capacity = owned->parser.capacity();
        if (capacity <= keptCapacity) {
            if (!idle())
                idle() = std::move(owned);
        } else if (capacity <= largestKeptCapacity) {
            Large::keep(std::move(owned));
        }
    }

    static std::unique_ptr<Parser>& idle()
    {
        thread_local std::unique_ptr<Parser> parser;
        return parser;
    }

    // The one large parser kept for the whole process: a repeated large document
    // reuses its memory instead of allocating and faulting it in again.
    struct Large {
        using Clock = std::chrono::steady_clock;

        static Large& shared()
        {
            static Large instance;
            return instance;
        }

        static Parser* take()
        {
            Large& large = shared();
            const std::lock_guard lock(large.mutex);
            return large.parser.release();
        }

        static void keep(std::unique_ptr<Parser> parser)
        {
            Large& large = shared();
            bool scheduleRelease = false;
            {
                const std::lock_guard lock(large.mutex);
                if (large.parser)
                    return; // the other one goes
                large.parser = std::move(parser);
                large.lastUse = Clock::now();
                scheduleRelease = !std::exchange(large.releaseScheduled, true);
            }
            if (scheduleRelease)
                scheduleIdleCheck(largeParserIdleTime);
        }

        // Lets the kept parser go once it has been idle long enough, else looks again
        // when it can have been.
        static void releaseIfIdle()
        {
            Large& large = shared();
            std::unique_ptr<Parser> released;
            std::optional<Clock::duration> remaining;
            {
                const std::lock_guard lock(large.mutex);
                const Clock::duration idleFor = Clock::now() - large.lastUse;
                if (!large.parser || idleFor >= largeParserIdleTime) {
                    released = std::move(large.parser);
                    large.releaseScheduled = false;
                } else {
                    remaining = largeParserIdleTime - idleFor;
                }
            }
            if (remaining)
                scheduleIdleCheck(std::chrono::ceil<std::chrono::milliseconds>(*remaining));
        }

        // Without an event loop (a tool, a benchmark) the parser stays until the end.
        static void scheduleIdleCheck(std::chrono::milliseconds after)
        {
            if (!QCoreApplication::instance())
                return;
            Core::MainThread::post([after] { QTimer::singleShot(after, Qt::CoarseTimer, &releaseIfIdle); });
        }

        std::mutex mutex;
        std::unique_ptr<Parser> parser;
        Clock::time_point lastUse;
        bool releaseScheduled = false;
    };

    // The root's tape position, or nothing when the text is refused.
    std::optional<std::size_t> parse(const QByteArray& text)
    {
        // The parser reads a little past the end of its input (what it finds there
        // does not matter). Text with that much room allocated after it, as a file
        // read gives, is parsed where it lies; other text is copied first.
        const std::size_t size = std::size_t(text.size());
        const char* source = text.constData();
        parsedInPlace = roomAfter(text) >= qsizetype(simdjson::SIMDJSON_PADDING);
        if (!parsedInPlace) {
            const std::size_t needed = size + simdjson::SIMDJSON_PADDING;
            if (inputCapacity < needed) {
                input.reset(new char[needed]);
                inputCapacity = needed;
            }
            std::memcpy(input.get(), source, size);
            std::memset(input.get() + size, 0, simdjson::SIMDJSON_PADDING);
            source = input.get();
        }
        simdjson::dom::element root;
        if (parser.parse(source, size, false).get(root) != simdjson::SUCCESS)
            return std::nullopt;
        return std::bit_cast<simdjson::internal::tape_ref>(root).json_index;
    }
};

Document::Document(const QByteArray& text) : m_parser(Parser::acquire(std::size_t(text.size())))
{
    if (m_parser) {
        if (const auto root = m_parser->parse(text)) {
            m_root = Reader::Node{&m_parser->parser.doc, *root};
            m_parsedInPlace = m_parser->parsedInPlace;
            return;
        }
        Parser::giveBack(std::exchange(m_parser, nullptr));
    }
    // Refused, or no parser: the tree parser decides, with its own errors.
    m_tree.emplace(Detail::parseTree(text));
}

Document::~Document()
{
    Parser::giveBack(m_parser);
}

Reader Document::root() const
{
    if (m_tree)
        return Reader(*m_tree);
    return Reader(m_root, nullptr, {}, -1);
}

Value Document::toValue() &&
{
    if (m_tree)
        return std::move(*m_tree);
    return root().toValue();
}

} // namespace JSON
