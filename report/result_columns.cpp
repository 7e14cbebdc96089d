/*
 * Turns one ResultRecord into text in two forms, both driven by the kResultColumns table. The CSV
 * header and row walk the whole table in its order, while the console block names its columns by
 * label and resolves those labels to table entries at compile time. Each value comes from the
 * column's value function, whose whole flag decides between an integer and a real format. Nothing
 * is kept between calls, so the same record gives the same text.
 */
#include "report/result_columns.h"

#include <cstdio>
#include <sstream>
#include <string_view>

namespace npv {

namespace {

// The standard stream's default notation: six significant digits, %g style.
std::string streamed(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string twoDecimals(double value) {
    // The first call only measures, so a value of any magnitude fits. 3.14159 measures 4, the
    // buffer takes 5 for the terminating zero, and pop_back leaves "3.14".
    const int size = std::snprintf(nullptr, 0, "%.2f", value);
    std::string text(static_cast<size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%.2f", value);
    text.pop_back();
    return text;
}

bool holdsValue(const ResultColumn& column, const ResultRecord& r) {
    switch (column.shown) {
        case Shown::Always: return true;
        case Shown::WhenEvaluated: return r.memoryFits;
        case Shown::WhenEnumerated: return r.enumerated();
    }
    return true;
}

// The column of a console label, found as the program is compiled: a label
// of no column does not build.
consteval const ResultColumn* labelled(std::string_view label) {
    // Columns without a console label are skipped before the comparison, since a string_view
    // cannot be made from a null pointer.
    for (const ResultColumn& column : kResultColumns)
        if (column.console != nullptr && label == column.console) return &column;
    throw "no column has this console label";
}

// The console block's lines, each a list of columns by label.
constexpr std::array kNetworkLine{labelled("PTGs"), labelled("COMBOs"), labelled("LINKS"),
                                  labelled("DOUBLES"), labelled("MPA"), labelled("APA")};
// Leaves out NPV and T_NPV(sec), which hold no value when the memory check failed. consoleLine
// does not test for that itself, so the choice of line has to.
constexpr std::array kMemoryLine{labelled("MEM(MB)"), labelled("MEM(MB)(EFF)"), labelled("MEM(MB)(AVG)"),
                                 labelled("MPTG"), labelled("APTG")};
constexpr std::array kNpvLine{labelled("NPV"),          labelled("MEM(MB)"),    labelled("MEM(MB)(EFF)"),
                              labelled("MEM(MB)(AVG)"), labelled("T_UDC(sec)"), labelled("T_NPV(sec)"),
                              labelled("MPTG"),         labelled("APTG")};
constexpr std::array kEnumerationLine{labelled("ENU"), labelled("TIME(sec)")};

// "[N][instance]" and then "---LABEL[value]" for each column.
template <size_t K>
std::string consoleLine(const ResultRecord& r, const std::array<const ResultColumn*, K>& columns) {
    std::string line = "[";
    line += std::to_string(r.N);
    line += "][";
    line += std::to_string(r.instance);
    line += "]";
    for (const ResultColumn* column : columns) {
        // A whole 12 under MPA becomes "---MPA[12]" and a real 2.5 under APA "---APA[2.50]".
        const ResultValue v = column->value(r);
        line += "---";
        line += column->console;
        line += "[";
        line += v.whole ? std::to_string(v.count) : twoDecimals(v.real);
        line += "]";
    }
    return line;
}

}  // namespace

std::string csvHeader() {
    std::string header;
    for (const ResultColumn& column : kResultColumns) {
        if (!header.empty()) header += " , ";
        header += column.header;
    }
    // ResultsFile recognises a header by comparing it byte for byte, so a change of spacing here
    // makes the header of an existing file count as a row.
    return header + " \n";
}

std::string formatCsvRow(const ResultRecord& r) {
    std::string row;
    for (size_t c = 0; c < kResultColumns.size(); ++c) {
        const ResultColumn& column = kResultColumns[c];
        if (!holdsValue(column, r)) {
            // A field without a value still takes its place, so every row has as many fields as
            // the header.
            row += "NA";
        } else {
            const ResultValue v = column.value(r);
            row += v.whole ? std::to_string(v.count) : streamed(v.real);
        }
        // The last field gets no comma. Only MAX MEMORY (2) sets blankBeforeComma, so the other
        // separators are ", ".
        if (c + 1 < kResultColumns.size()) row += column.blankBeforeComma ? " , " : ", ";
    }
    return row + "\n";
}

std::string formatConsoleBlock(const ResultRecord& r) {
    std::string out = "\n";
    out += consoleLine(r, kNetworkLine);
    out += "\n";
    out += r.memoryFits ? consoleLine(r, kNpvLine) : consoleLine(r, kMemoryLine);
    out += "\n";
    // Without the enumeration line its line end is still written, so the block then closes with an
    // empty line.
    if (r.enumerated()) out += consoleLine(r, kEnumerationLine);
    out += "\n";
    return out;
}

}  // namespace npv
