#pragma once

#include <QList>
#include <QTextDocumentFragment>

namespace OlvaneUI {

// Where a styled text may be broken into balanced lines. It holds the text, its
// horizontal insets and the candidate break points; nothing computes them yet.
class LineBalancer {
public:
    // A range of the text, in UTF-16 units.
    struct Range {
        qsizetype location = 0;
        qsizetype length = 0;

        friend bool operator==(const Range&, const Range&) = default;
    };

    // One candidate break: a range of the text and the horizontal extent it covers.
    struct BreakPoint {
        Range stringRange;
        double leadingEdge = 0;
        double trailingEdge = 0;
    };

    explicit LineBalancer(QTextDocumentFragment attributedString, double leading = 0,
                          double trailing = 0, QList<BreakPoint> breakPoints = {})
        : attributedString(std::move(attributedString)), leading(leading), trailing(trailing),
          breakPoints(std::move(breakPoints))
    {
    }

    QTextDocumentFragment attributedString;
    double leading;
    double trailing;
    QList<BreakPoint> breakPoints;
};

} // namespace OlvaneUI
