#pragma once

#include <QList>
#include <QTextDocumentFragment>

namespace OlvaneUI {

// Where a styled text may be broken into balanced lines. It holds the text, its
// horizontal insets and the candidate break points; nothing computes them yet.
class LineBalancer {
public:
    // One candidate break: a range of the text (UTF-16 units) and the horizontal
    // extent it covers.
    struct BreakPoint {
        qsizetype location = 0;
        qsizetype length = 0;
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
