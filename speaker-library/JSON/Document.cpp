#include "JSON/Document.h"

#include "JSON/Coding.h"

#include <simdjson.h>

#include <bit>
#include <cstring>
#include <memory>

namespace JSON {

namespace {

// A parser and its input buffer keep their size for the next document; beyond this
// much text they are let go after use, so a rare large document does not stay in memory.
constexpr std::size_t keptCapacity = 1 << 20;

} // namespace

struct Document::Parser {
    simdjson::dom::parser parser;
    std::unique_ptr<char[]> input;
    std::size_t inputCapacity = 0;

    // Lends the thread's idle parser, or a new one; nested documents get their own.
    static Parser* acquire()
    {
        if (Parser* parser = idle().release())
            return parser;
        auto parser = std::make_unique<Parser>();
        if (parser->parser.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, std::size_t(maximumNestingDepth))
            != simdjson::SUCCESS)
            return nullptr;
        return parser.release();
    }

    static void giveBack(Parser* parser)
    {
        std::unique_ptr<Parser> owned(parser);
        if (owned && owned->parser.capacity() <= keptCapacity && !idle())
            idle() = std::move(owned);
    }

    static std::unique_ptr<Parser>& idle()
    {
        thread_local std::unique_ptr<Parser> parser;
        return parser;
    }

    // The root's tape position, or nothing when the text is refused.
    std::optional<std::size_t> parse(const QByteArray& text)
    {
        // The parser reads a little past the end of its input.
        const std::size_t size = std::size_t(text.size());
        const std::size_t needed = size + simdjson::SIMDJSON_PADDING;
        if (inputCapacity < needed) {
            input.reset(new char[needed]);
            inputCapacity = needed;
        }
        std::memcpy(input.get(), text.constData(), size);
        std::memset(input.get() + size, 0, simdjson::SIMDJSON_PADDING);
        simdjson::dom::element root;
        if (parser.parse(input.get(), size, false).get(root) != simdjson::SUCCESS)
            return std::nullopt;
        return std::bit_cast<simdjson::internal::tape_ref>(root).json_index;
    }
};

Document::Document(const QByteArray& text) : m_parser(Parser::acquire())
{
    if (m_parser) {
        if (const auto root = m_parser->parse(text)) {
            m_root = Reader::Node{&m_parser->parser.doc, *root};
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
