#pragma once

#include "Core/Result.h"
#include "HTTP/HTTPReply.h"
#include "HTTP/HTTPRequest.h"

#include <QString>

#include <functional>
#include <variant>

// One rule of a PolicyList: which requests it takes, what it does with them and for
// how many requests it holds.
struct Policy {
    using Completion = Core::Completion<HTTPReply>;
    using Filter = std::function<bool(const HTTPRequest&)>;

    // What the rule does. The function must call the completion exactly once before
    // it returns; what it passes is what the caller receives.
    class Map {
    public:
        // Lets the request through and decides from the backing handler's outcome.
        using ResponseFunction =
            std::function<void(const HTTPRequest&, Core::Result<HTTPReply>, const Completion&)>;
        // Answers the request itself; the backing handler is never asked.
        using RequestFunction = std::function<void(const HTTPRequest&, const Completion&)>;

        static Map response(ResponseFunction function) { return Map(std::move(function)); }
        static Map request(RequestFunction function) { return Map(std::move(function)); }

        bool isResponse() const { return std::holds_alternative<ResponseFunction>(m_function); }
        const ResponseFunction& responseFunction() const { return std::get<ResponseFunction>(m_function); }
        const RequestFunction& requestFunction() const { return std::get<RequestFunction>(m_function); }

    private:
        explicit Map(ResponseFunction function) : m_function(std::move(function)) {}
        explicit Map(RequestFunction function) : m_function(std::move(function)) {}
        std::variant<ResponseFunction, RequestFunction> m_function;
    };

    // How long the rule stays in its list: for a number of requests, or for good.
    class Lifetime {
    public:
        static Lifetime count(qint64 requests) { return Lifetime(requests); }
        static Lifetime perpetual() { return Lifetime(std::nullopt); }

        bool isPerpetual() const { return !m_count.has_value(); }
        qint64 remaining() const { return m_count.value_or(0); }

    private:
        explicit Lifetime(std::optional<qint64> count) : m_count(count) {}
        std::optional<qint64> m_count;
    };

    Filter filter;
    Map map;
    Lifetime lifetime;

    QString description() const;
};
