// The DBC reader: a streaming tokenizer and one parser per statement. A statement
// that cannot be read is reported with its line and column and skipped up to the
// next statement; everything else loads.
#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unordered_map>

#include "dbc/dbc.h"

namespace tarvelo::dbc {

namespace {

// Bit 31 of a BO_ identifier marks a 29-bit identifier.
constexpr std::uint32_t kExtendedFlag = 0x80000000u;
// The identifier of the pseudo-message that holds signals without a message.
constexpr std::uint32_t kIndependentSignals = 0xC0000000u;

// Checks lead-byte forms and continuation bytes only. Lead bytes C0, C1 and F5 and above, stray
// continuation bytes, and a sequence cut off at the end all fail.
bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
        } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
            extra = 3;
        } else {
            return false;
        }
        // The sequence's last byte, at i + extra, must lie inside the text.
        if (i + extra >= s.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += extra + 1;
    }
    return true;
}

// Each byte from 0x80 up becomes two bytes. For example, 0xE9 becomes C3 A9.
std::string latin1ToUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

enum class Kind { End, Word, Number, String, Punct };

// `text` views the lexer's text, so that text must outlive every token and everything built from
// tokens.
struct Token {
    Kind kind = Kind::End;
    std::string_view text;  // the token as written (a string without its quotes)
    std::size_t line = 1;
    std::size_t column = 1;
    // Set for the first token after a newline. Statement recovery and the line-bound lists (nodes,
    // receivers, sender) rely on it.
    bool firstOnLine = false;
};

// Digits cannot start a word; a token that starts with a digit becomes a Number, which word() may
// still accept as a name.
bool isWordStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool isWordChar(char c) {
    return isWordStart(c) || (c >= '0' && c <= '9');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Used to end skipping after an error, to end a statement that lacks its ";", and to end a quoted
// text that never closes.
bool isStatementKeyword(std::string_view w) {
    static const std::string_view kKeywords[] = {
        "VERSION",       "NS_",         "BS_",          "BU_",         "BO_",
        "SG_",           "CM_",         "BA_DEF_",      "BA_DEF_DEF_", "BA_",
        "VAL_",          "VAL_TABLE_",  "SIG_VALTYPE_", "SG_MUL_VAL_", "EV_",
        "BO_TX_BU_",     "SIG_GROUP_",  "ENVVAR_DATA_", "BA_DEF_REL_", "BA_DEF_DEF_REL_",
        "BA_REL_",       "BU_SG_REL_",  "BU_EV_REL_",   "BU_BO_REL_",  "SGTYPE_",
        "SIG_TYPE_REF_", "SGTYPE_VAL_", "SIG_VALTYPE_", "CAT_DEF_",    "CAT_",
        "FILTER",        "EV_DATA_",    "SIG_MUL_VAL_",
    };
    return std::find(std::begin(kKeywords), std::end(kKeywords), w) != std::end(kKeywords);
}

class Lexer {
  public:
    // Keeps one token of lookahead in m_next; the first is read here.
    explicit Lexer(std::string_view text) : m_text(text) { advance(); }

    const Token& peek() const { return m_next; }
    Token take() {
        Token t = m_next;
        advance();
        return t;
    }

  private:
    void advance() {
        // Position 0 counts as a line start, so the file's first token is firstOnLine.
        bool newLine = m_pos == 0;
        for (;;) {
            if (m_pos >= m_text.size()) {
                // The end is marked firstOnLine, so every loop that stops at a new line also stops
                // at the end.
                m_next = Token{Kind::End, {}, m_line, column(), true};
                return;
            }
            const char c = m_text[m_pos];
            if (c == '\n') {
                ++m_line;
                m_lineStart = ++m_pos;
                newLine = true;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++m_pos;
            } else if (c == '/' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '/') {
                // A // comment runs to the newline but not through it, so line counting still sees
                // the newline.
                while (m_pos < m_text.size() && m_text[m_pos] != '\n') {
                    ++m_pos;
                }
            } else {
                break;
            }
        }
        Token t;
        t.line = m_line;
        t.column = column();
        t.firstOnLine = newLine;
        const std::size_t start = m_pos;
        const char c = m_text[m_pos];
        const char prev = start > 0 ? m_text[start - 1] : ' ';
        // A sign starts a number only after a blank or one of ( [ , | :. For example, in "3-5" of
        // SG_MUL_VAL_ the '-' follows a digit, so it stays punctuation and the range reads as 3,
        // -, 5.
        const bool signAllowed = prev == ' ' || prev == '\t' || prev == '\n' || prev == '\r' ||
                                 prev == '(' || prev == '[' || prev == ',' || prev == '|' ||
                                 prev == ':';
        // A number starts with a digit, or with '.' followed by a digit.
        const auto numberAt = [&](std::size_t p) {
            return p < m_text.size() &&
                   (isDigit(m_text[p]) ||
                    (m_text[p] == '.' && p + 1 < m_text.size() && isDigit(m_text[p + 1])));
        };
        if (c == '"') {
            // Saved so that a text that never closes can be reported at the line of its opening
            // quote.
            const std::size_t openLine = m_line;
            const std::size_t openLineStart = m_lineStart;
            ++m_pos;
            const std::size_t from = m_pos;
            bool open = true;
            while (m_pos < m_text.size() && m_text[m_pos] != '"') {
                // A backslash takes the next character with it, so \" does not end the text.
                if (m_text[m_pos] == '\\' && m_pos + 1 < m_text.size()) {
                    ++m_pos;
                }
                if (m_text[m_pos] == '\n') {
                    // A text may span lines (comments do), but not into a statement:
                    // then its closing quote is missing.
                    if (startsStatement(m_pos + 1)) {
                        open = false;
                        break;
                    }
                    ++m_line;
                    m_lineStart = m_pos + 1;
                }
                ++m_pos;
            }
            t.kind = Kind::String;
            t.text = m_text.substr(from, m_pos - from);
            // The closing quote was found: the text is complete.
            if (open && m_pos < m_text.size()) {
                ++m_pos;  // the closing quote
            } else {
                // Never closed: the quote alone, an error for the parser, and reading
                // goes on from the next line so that the rest of the file still loads.
                t.kind = Kind::Punct;
                t.text = "\"";
                // Rewinds to the end of the opening line, so the next token starts the following
                // line and its statement is read normally.
                m_line = openLine;
                m_lineStart = openLineStart;
                m_pos = m_text.find('\n', start);
                m_pos = m_pos == std::string_view::npos ? m_text.size() : m_pos;
            }
        } else if (isDigit(c) || (c == '.' && numberAt(m_pos)) ||
                   ((c == '-' || c == '+') && signAllowed && numberAt(m_pos + 1))) {
            ++m_pos;
            while (m_pos < m_text.size()) {
                const char d = m_text[m_pos];
                // Letters are taken into the number too, so "2ndGear" and "0x1F" each form one
                // Number token; the parser decides what they are.
                if (isDigit(d) || d == '.' || isWordChar(d)) {
                    ++m_pos;
                } else if ((d == '-' || d == '+') &&
                           (m_text[m_pos - 1] == 'e' || m_text[m_pos - 1] == 'E')) {
                    ++m_pos;
                } else {
                    break;
                }
            }
            t.kind = Kind::Number;
            t.text = m_text.substr(start, m_pos - start);
        } else if (isWordStart(c)) {
            while (m_pos < m_text.size() && isWordChar(m_text[m_pos])) {
                ++m_pos;
            }
            t.kind = Kind::Word;
            t.text = m_text.substr(start, m_pos - start);
        } else {
            // Any other character is a one-character Punct token.
            ++m_pos;
            t.kind = Kind::Punct;
            t.text = m_text.substr(start, 1);
        }
        m_next = t;
    }
    std::size_t column() const { return m_pos - m_lineStart + 1; }
    // Whether the line at `p` starts, after blanks, with a statement keyword and a blank.
    bool startsStatement(std::size_t p) const {
        while (p < m_text.size() && (m_text[p] == ' ' || m_text[p] == '\t')) {
            ++p;
        }
        const std::size_t from = p;
        while (p < m_text.size() && isWordChar(m_text[p])) {
            ++p;
        }
        return p > from && p < m_text.size() && (m_text[p] == ' ' || m_text[p] == '\t') &&
               isStatementKeyword(m_text.substr(from, p - from));
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    std::size_t m_line = 1;
    std::size_t m_lineStart = 0;
    Token m_next;
};

// from_chars takes no leading '+'.
std::string_view withoutPlus(std::string_view s) {
    return !s.empty() && s[0] == '+' ? s.substr(1) : s;
}

// A backslash is dropped and the character after it kept; a lone backslash at the very end is
// kept.
std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            ++i;
        }
        out += s[i];
    }
    return out;
}

// Thrown by error() and caught in run(), which records it and skips to the next statement.
struct ParseError {
    Token at;
    std::string message;
};
// A statement that is left out without an error: what it says is counted in one note
// per kind for the whole file.
struct LeftOut {};

// The enum texts of an ENUM attribute, and the default given by BA_DEF_DEF_ as written.
struct AttributeDefinition {
    std::vector<std::string> enumValues;
    std::string defaultText;
};

class Parser {
  public:
    explicit Parser(std::string_view text) : m_lex(text) {}

    // Every statement must start with a word. An error or a LeftOut in one statement costs only
    // that statement, because the loop resumes at the next keyword that starts a line.
    LoadResult run() {
        while (m_lex.peek().kind != Kind::End) {
            const Token t = m_lex.take();
            if (t.kind != Kind::Word) {
                fail(t, "a statement cannot start with '" + std::string(t.text) + "'");
                continue;
            }
            try {
                statement(t);
            } catch (const ParseError& e) {
                m_result.errors.push_back({e.at.line, e.at.column, e.message});
                skipStatement();
            } catch (const LeftOut&) {
                skipStatement();
            }
        }
        finish();
        // One note per kind, in the map's alphabetical order, with the line of the first
        // occurrence and column 0.
        for (const auto& [text, seen] : m_oddities) {
            m_result.notes.push_back(
                {seen.firstLine, 0,
                 text + (seen.count > 1 ? " (" + std::to_string(seen.count) + " times)" : "")});
        }
        return std::move(m_result);
    }

  private:
    [[noreturn]] void error(const Token& at, std::string message) {
        throw ParseError{at, std::move(message)};
    }
    void fail(const Token& at, std::string message) {
        m_result.errors.push_back({at.line, at.column, std::move(message)});
        skipStatement();
    }
    // Up to the next keyword that starts a line.
    void skipStatement() {
        // Stops before the keyword, so the loop in run() reads it as the next statement.
        while (m_lex.peek().kind != Kind::End &&
               !(m_lex.peek().firstOnLine && m_lex.peek().kind == Kind::Word &&
                 isStatementKeyword(m_lex.peek().text))) {
            m_lex.take();
        }
    }
    // The rest of the current line.
    void skipLine() {
        while (m_lex.peek().kind != Kind::End && !m_lex.peek().firstOnLine) {
            m_lex.take();
        }
    }
    static std::string describe(const Token& t) {
        switch (t.kind) {
            case Kind::End:
                return "the end of the file";
            case Kind::String:
                return "a text";
            default:
                return "'" + std::string(t.text) + "'";
        }
    }
    // A statement keyword at the start of a line always begins a new statement: a
    // statement that runs into one (a missing ";") ends there with an error, and the
    // keyword is left for the next statement, so that nothing of the next message is
    // taken into this one.
    static bool startsNewStatement(const Token& t) {
        return t.firstOnLine && t.kind == Kind::Word && isStatementKeyword(t.text);
    }
    // The statement's next token.
    Token next() {
        // Checked before taking the token, so a statement that lacks its ";" fails at the keyword
        // and leaves it unread.
        const Token& t = m_lex.peek();
        if (startsNewStatement(t)) {
            error(t, "the statement is cut short: " + std::string(t.text) +
                         " at the start of a line begins the next one");
        }
        return m_lex.take();
    }
    void expect(std::string_view punct, const char* what) {
        const Token& t = m_lex.peek();
        if (t.kind != Kind::Punct || t.text != punct) {
            // A wrong token is consumed unless it starts a statement, which must stay for the next
            // statement.
            const Token found = t;
            if (!startsNewStatement(found)) {
                m_lex.take();
            }
            error(found, std::string("expected '") + std::string(punct) + "' " + what + ", found " +
                             describe(found));
        }
        m_lex.take();
    }
    bool accept(std::string_view punct) {
        if (m_lex.peek().kind == Kind::Punct && m_lex.peek().text == punct) {
            m_lex.take();
            return true;
        }
        return false;
    }
    std::string word(const char* what) {
        const Token t = next();
        // A Number that is not wholly a number is taken as a name, such as "2ndGear". A real
        // number such as "12" stays an error.
        if (t.kind == Kind::Number && !isWholeNumber(t.text)) {
            // "2ndGear": a name that starts with a digit, as real databases have.
            oddity(t, "names that start with a digit were read as names");
            return std::string(t.text);
        }
        if (t.kind != Kind::Word) {
            error(t, std::string("expected ") + what + ", found " + describe(t));
        }
        return std::string(t.text);
    }
    // Whether `text` is all a number (so that it is no name).
    static bool isWholeNumber(std::string_view text) {
        text = withoutPlus(text);
        double v = 0;
        // Parsed as a double, so "1.5e3" is a number, while "2ndGear" stops at 'n' and is not.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        return ec == std::errc{} && end == text.data() + text.size();
    }
    std::string text(const char* what) {
        const Token t = next();
        if (t.kind != Kind::String) {
            error(t, std::string("expected ") + what + " in quotes, found " + describe(t));
        }
        return unescape(t.text);
    }
    double number(const char* what) {
        const Token t = next();
        double v = 0;
        // Only a Number token whose whole text parses is accepted; error() throws, so nothing
        // falls through.
        if (t.kind == Kind::Number) {
            const std::string_view s = withoutPlus(t.text);
            const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
            if (ec == std::errc{} && end == s.data() + s.size()) {
                return v;
            }
        }
        error(t, std::string("expected ") + what + " (a number), found " + describe(t));
    }
    std::uint64_t unsignedNumber(const char* what, std::uint64_t limit) {
        const Token t = next();
        std::uint64_t v = 0;
        if (t.kind == Kind::Number) {
            // No withoutPlus here, so neither '+' nor '-' is accepted. The limit is inclusive.
            const auto [end, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
            if (ec == std::errc{} && end == t.text.data() + t.text.size() && v <= limit) {
                return v;
            }
        }
        error(t, std::string("expected ") + what + " (a whole number up to " +
                     std::to_string(limit) + "), found " + describe(t));
    }
    std::int64_t signedNumber(const char* what) {
        const Token t = next();
        std::int64_t v = 0;
        if (t.kind == Kind::Number) {
            const std::string_view s = withoutPlus(t.text);
            const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
            if (ec == std::errc{} && end == s.data() + s.size()) {
                return v;
            }
            // Value tables sometimes give raw values as decimals ("3.0").
            double d = 0;
            const auto [dend, dec] = std::from_chars(s.data(), s.data() + s.size(), d);
            // A whole decimal such as "3.0" is accepted. The bound of ±9.2e18 keeps the cast
            // within int64.
            if (dec == std::errc{} && dend == s.data() + s.size() && d >= -9.2e18 && d <= 9.2e18 &&
                d == static_cast<double>(static_cast<std::int64_t>(d))) {
                return static_cast<std::int64_t>(d);
            }
        }
        error(t, std::string("expected ") + what + " (a whole number), found " + describe(t));
    }

    Message* messageById(std::uint32_t rawId) {
        // Keyed by the identifier as written, bit 31 included, so later statements find a message
        // only by the same raw identifier as its BO_ line.
        const auto it = m_byRawId.find(rawId);
        return it == m_byRawId.end() ? nullptr : &m_result.database.messages[it->second];
    }
    // What real databases hold that a strict reading refuses, read as the common tools
    // do: counted per kind, said once per file (with the line of the first).
    void oddity(const Token& at, const std::string& kind) {
        Oddity& o = m_oddities[kind];
        // Only the first occurrence sets the line; every later one only adds to the count.
        if (o.count++ == 0) {
            o.firstLine = at.line;
        }
    }
    // A statement about a message or signal that the file does not define (left over
    // from an edit): left out, and noted.
    Signal* signalOf(const Token& at, std::uint32_t rawId, const std::string& name) {
        Message* m = messageById(rawId);
        if (!m) {
            oddity(at, "statements about messages the file does not define were left out");
            throw LeftOut{};
        }
        for (Signal& s : m->signalList) {
            if (s.name == name) {
                return &s;
            }
        }
        oddity(at, "statements about signals the file does not define were left out");
        throw LeftOut{};
    }

    void statement(const Token& t) {
        const std::string_view k = t.text;
        if (k == "VERSION") {
            m_result.database.version = text("the version");
        } else if (k == "NS_") {
            accept(":");
            // The names follow on indented lines; the next statement starts a line.
            while (m_lex.peek().kind != Kind::End &&
                   !(m_lex.peek().firstOnLine && m_lex.peek().column == 1)) {
                m_lex.take();
            }
        } else if (k == "BS_") {
            // The bit-timing line is not kept.
            skipLine();
        } else if (k == "BU_") {
            expect(":", "after BU_");
            // Nodes are the words on the BU_ line itself.
            while (m_lex.peek().kind == Kind::Word && !m_lex.peek().firstOnLine) {
                m_result.database.nodes.emplace_back(next().text);
            }
        } else if (k == "BO_") {
            message(t);
        } else if (k == "SG_") {
            signal(t);
        } else if (k == "CM_") {
            comment();
        } else if (k == "BA_DEF_") {
            attributeDefinition();
        } else if (k == "BA_DEF_DEF_") {
            const std::string name = text("the attribute's name");
            const Token v = next();
            // The default is stored as its text, whatever kind of token it is.
            m_definitions[name].defaultText = std::string(v.text);
            expect(";", "after the default");
        } else if (k == "BA_") {
            attribute();
        } else if (k == "VAL_TABLE_") {
            word("the table's name");
            // The pairs are read so that the statement's syntax is checked, then dropped.
            valuePairs();  // tables by name are not referred to by any signal we read
        } else if (k == "VAL_") {
            valueTable(t);
        } else if (k == "SIG_VALTYPE_") {
            const Token at = m_lex.peek();
            const auto id = static_cast<std::uint32_t>(unsignedNumber("the message", 0xFFFFFFFF));
            Signal* s = signalOf(at, id, word("the signal"));
            accept(":");
            const Token typeAt = m_lex.peek();
            const auto type = unsignedNumber("the value type", 2);
            expect(";", "after the value type");
            // The mismatch check throws before the assignment, so the signal keeps its type. Type
            // 0 makes it an integer.
            if ((type == 1 && s->length != 32) || (type == 2 && s->length != 64)) {
                error(typeAt, "signal " + s->name + " has " + std::to_string(s->length) +
                                  " bits: a " + (type == 1 ? "float needs 32" : "double needs 64"));
            }
            s->type = type == 1   ? ValueType::Float32
                      : type == 2 ? ValueType::Float64
                                  : ValueType::Integer;
        } else if (k == "SG_MUL_VAL_") {
            multiplexValues();
        } else {
            skipStatement();
        }
    }

    void message(const Token& at) {
        // Until this message is read whole, its SG_ lines have nowhere to go: those of
        // the pseudo-message of signals without a message, and those of a message whose
        // error was reported, are dropped without another error.
        m_currentMessage = -1;
        m_dropSignals = true;
        const auto rawId = static_cast<std::uint32_t>(unsignedNumber("the identifier", 0xFFFFFFFF));
        const std::string name = word("the message's name");
        expect(":", "after the message's name");
        // Up to 64 bytes, the length of a CAN FD frame.
        const auto length = static_cast<std::uint32_t>(unsignedNumber("the length", 64));
        std::string sender;
        // The sender is optional and counts only on the same line.
        if (m_lex.peek().kind == Kind::Word && !m_lex.peek().firstOnLine) {
            sender = word("the sender");
        }
        if (rawId == kIndependentSignals || name == "VECTOR__INDEPENDENT_SIG_MSG") {
            return;  // signals without a message: skipped with their SG_ lines
        }
        Message m;
        m.extended = (rawId & kExtendedFlag) != 0;
        m.id = rawId & 0x1FFFFFFF;
        // For example, 0x18FF00 written without bit 31 is read as a 29-bit identifier.
        if (!m.extended && m.id > 0x7FF) {
            // Written without the extended flag: an identifier above 11 bits is extended.
            oddity(at, "identifiers above 0x7FF without the extended flag were read as extended");
            m.extended = true;
        }
        m.name = name;
        m.length = length;
        m.sender = sender;
        // The duplicate test uses the raw identifier, so 0x100 and 0x80000100 are two different
        // messages here.
        if (m_byRawId.count(rawId)) {
            // The first definition decodes; the later one and its signals are left out.
            oddity(at,
                   "messages defined again with an identifier already used were left out "
                   "(the first definition is kept)");
            throw LeftOut{};
        }
        // Indexed before push_back, so the index is the new message's place; the SG_ lines that
        // follow attach to it.
        m_byRawId[rawId] = m_result.database.messages.size();
        m_currentMessage = static_cast<long>(m_result.database.messages.size());
        m_dropSignals = false;
        m_result.database.messages.push_back(std::move(m));
    }

    void signal(const Token& at) {
        Signal s;
        s.name = word("the signal's name");
        // A word between the name and ":" is the multiplexing mark.
        if (m_lex.peek().kind == Kind::Word) {
            const std::string_view mux = next().text;
            if (mux == "M") {
                s.isMultiplexor = true;
            } else if (mux.size() >= 2 && mux[0] == 'm') {
                // "m3" makes the signal depend on the message's multiplexor for the value 3; "m3M"
                // is also a multiplexor itself.
                std::string_view digits = mux.substr(1);
                if (digits.back() == 'M') {
                    s.isMultiplexor = true;
                    digits.remove_suffix(1);
                }
                std::uint64_t v = 0;
                const auto [end, ec] =
                    std::from_chars(digits.data(), digits.data() + digits.size(), v);
                if (ec != std::errc{} || end != digits.data() + digits.size()) {
                    error(at, "bad multiplexing mark '" + std::string(mux) + "'");
                }
                s.multiplexor = "\x01";  // the message's multiplexor, resolved at its end
                // A single value becomes a one-value range. SG_MUL_VAL_ may replace it later.
                s.multiplexValues.push_back({v, v});
            } else {
                error(at, "bad multiplexing mark '" + std::string(mux) + "'");
            }
        }
        expect(":", "after the signal's name");
        const Token startAt = m_lex.peek();
        // 511 is the last bit of a 64-byte frame. The length is read up to 512 so that a longer
        // field is recognised and left out with a note rather than an error.
        s.startBit = static_cast<std::uint32_t>(unsignedNumber("the start bit", 511));
        expect("|", "after the start bit");
        const Token lengthAt = m_lex.peek();
        s.length = static_cast<std::uint32_t>(unsignedNumber("the length", 512));
        if (s.length > 64) {
            // Reserved or padding fields: no value of more than 64 bits is decoded.
            oddity(lengthAt,
                   "signals longer than 64 bits (reserved or padding fields) were "
                   "left out");
            throw LeftOut{};
        }
        expect("@", "after the length");
        const Token order = next();
        if (order.kind != Kind::Number || (order.text != "0" && order.text != "1")) {
            error(order, "the byte order is @0 (big-endian) or @1 (little-endian), not " +
                             describe(order));
        }
        s.order = order.text == "1" ? ByteOrder::LittleEndian : ByteOrder::BigEndian;
        const Token sign = next();
        // The lexer makes the sign after @0 or @1 a Punct, because it follows a digit.
        if (sign.kind != Kind::Punct || (sign.text != "+" && sign.text != "-")) {
            error(sign, "expected '+' or '-' after the byte order, found " + describe(sign));
        }
        s.isSigned = sign.text == "-";
        expect("(", "before the factor");
        s.factor = number("the factor");
        expect(",", "after the factor");
        s.offset = number("the offset");
        expect(")", "after the offset");
        expect("[", "before the minimum");
        s.minimum = number("the minimum");
        expect("|", "after the minimum");
        s.maximum = number("the maximum");
        expect("]", "after the maximum");
        s.unit = text("the unit");
        // Receivers are the words on the same line; commas between them are optional.
        while (m_lex.peek().kind == Kind::Word && !m_lex.peek().firstOnLine) {
            s.receivers.emplace_back(next().text);
            accept(",");
        }
        if (s.length == 0) {
            error(lengthAt, "signal " + s.name + " has no bits");
        }
        // The bit after the signal's last bit in sequential order must stay within 512. For
        // example, big-endian start 511 with 16 bits reaches 520 and fails.
        if (s.order == ByteOrder::BigEndian &&
            s.startBit / 8 * 8 + (7 - s.startBit % 8) + s.length > 512) {
            error(startAt, "signal " + s.name + " runs past 64 bytes");
        }
        if (s.order == ByteOrder::LittleEndian && s.startBit + s.length > 512) {
            error(startAt, "signal " + s.name + " runs past 64 bytes");
        }
        // Quietly dropped after a pseudo-message or a failed BO_. At the start of the file
        // m_dropSignals is false, so an SG_ line there is an error.
        if (m_currentMessage < 0) {
            if (m_dropSignals) {
                return;
            }
            error(at, "signal " + s.name + " comes before any message");
        }
        Message& m = m_result.database.messages[static_cast<std::size_t>(m_currentMessage)];
        if (m.signal(s.name)) {
            // Reserved and padding fields often share a name: each one decodes, under
            // the first free NAME_2, NAME_3, ...
            oddity(at,
                   "signals named like an earlier one of their message were read as NAME_2, "
                   "NAME_3, ...");
            const std::string base = s.name;
            // The first free suffix wins. For example, with Reserved and Reserved_2 already
            // present, a third Reserved becomes Reserved_3.
            for (int n = 2; m.signal(s.name); ++n) {
                s.name = base + "_" + std::to_string(n);
            }
        }
        m.signalList.push_back(std::move(s));
    }

    void comment() {
        const Token at = m_lex.peek();
        if (at.kind == Kind::Word) {
            const std::string target(next().text);
            // Comments on nodes and environment variables are read for their syntax and not kept.
            if (target == "BU_" || target == "EV_") {
                word("the name");
                text("the comment");
            } else if (target == "BO_") {
                const auto id =
                    static_cast<std::uint32_t>(unsignedNumber("the message", 0xFFFFFFFF));
                const std::string c = text("the comment");
                if (Message* m = messageById(id)) {
                    m->comment = c;
                } else {
                    // Unlike an unknown signal, an unknown message here does not end the
                    // statement: it still reads its ";".
                    oddity(at, "statements about messages the file does not define were left out");
                }
            } else if (target == "SG_") {
                const Token sigAt = m_lex.peek();
                const auto id =
                    static_cast<std::uint32_t>(unsignedNumber("the message", 0xFFFFFFFF));
                const std::string name = word("the signal");
                const std::string c = text("the comment");
                // Looked up only once the text is read, so a missing signal leaves out a statement
                // whose syntax was already checked.
                signalOf(sigAt, id, name)->comment = c;
            } else {
                error(at, "a comment is on BU_, BO_, SG_ or EV_, not " + target);
            }
        } else {
            text("the comment");
        }
        expect(";", "after the comment");
    }

    void attributeDefinition() {
        // The object type is optional; without it the definition is for the network.
        if (m_lex.peek().kind == Kind::Word) {
            next();  // the object type
        }
        const std::string name = text("the attribute's name");
        const std::string type = word("the attribute's type");
        AttributeDefinition& def = m_definitions[name];
        if (type == "ENUM") {
            while (m_lex.peek().kind == Kind::String) {
                def.enumValues.push_back(unescape(next().text));
                accept(",");
            }
        } else {
            // The number range of INT, HEX and FLOAT is skipped. STRING has none.
            while (m_lex.peek().kind == Kind::Number) {
                next();
            }
        }
        expect(";", "after the attribute's definition");
    }

    void attribute() {
        const std::string name = text("the attribute's name");
        std::optional<std::uint32_t> message;
        if (m_lex.peek().kind == Kind::Word) {
            const std::string target(next().text);
            // Only message attributes are kept, keyed by the raw identifier; node, signal and
            // environment targets are read and dropped.
            if (target == "BO_") {
                message = static_cast<std::uint32_t>(unsignedNumber("the message", 0xFFFFFFFF));
            } else if (target == "SG_") {
                unsignedNumber("the message", 0xFFFFFFFF);
                word("the signal");
            } else {
                word("the name");
            }
        }
        const Token value = next();
        // An unquoted word is accepted as the value's text with a note.
        if (value.kind == Kind::Word) {
            oddity(value, "attribute values without quotes (True, False, ...) were read as text");
        } else if (value.kind != Kind::Number && value.kind != Kind::String) {
            error(value, "expected the attribute's value, found " + describe(value));
        }
        expect(";", "after the attribute's value");
        if (message) {
            // A later BA_ for the same message and name overwrites the earlier one.
            m_messageAttributes[*message][name] = std::string(value.text);
        }
    }

    std::map<std::int64_t, std::string> valuePairs() {
        std::map<std::int64_t, std::string> values;
        // Reads pairs up to the ";". A value given twice keeps its last text.
        while (!accept(";")) {
            const std::int64_t v = signedNumber("a value");
            values[v] = text("the value's text");
        }
        return values;
    }

    void valueTable(const Token&) {
        if (m_lex.peek().kind == Kind::Word) {
            // A VAL_ that starts with a word is for an environment variable.
            next();  // an environment variable's table
            valuePairs();
            return;
        }
        const Token at = m_lex.peek();
        const auto id = static_cast<std::uint32_t>(unsignedNumber("the message", 0xFFFFFFFF));
        const std::string name = word("the signal");
        std::map<std::int64_t, std::string> values = valuePairs();
        // Pairs for the independent-signals pseudo-message are read and dropped; signalOf() would
        // otherwise leave the statement out with a note.
        if (id == kIndependentSignals) {
            return;
        }
        signalOf(at, id, name)->values = std::move(values);
    }

    void multiplexValues() {
        const Token at = m_lex.peek();
        const auto id = static_cast<std::uint32_t>(unsignedNumber("the message", 0xFFFFFFFF));
        const std::string name = word("the signal");
        const std::string mux = word("the multiplexor");
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
        do {
            const std::uint64_t lo = unsignedNumber("the range's start", ~std::uint64_t{0});
            expect("-", "in the range");
            const std::uint64_t hi = unsignedNumber("the range's end", ~std::uint64_t{0});
            ranges.push_back({lo, hi});
        } while (accept(","));
        expect(";", "after the ranges");
        Signal* s = signalOf(at, id, name);
        // The multiplexor must exist in the message too, or the statement is left out.
        signalOf(at, id, mux);
        // An explicit multiplexor and its ranges replace the placeholder and single value from the
        // m<n> mark.
        s->multiplexor = mux;
        s->multiplexValues = std::move(ranges);
    }

    // Runs once every statement is read. For each message it settles the cycle time, the FD flag
    // and the multiplexor links, and notes signals that run past the message. It then orders the
    // errors and builds the lookup index.
    void finish() {
        Database& db = m_result.database;
        const AttributeDefinition* cycle = nullptr;
        if (const auto it = m_definitions.find("GenMsgCycleTime"); it != m_definitions.end()) {
            cycle = &it->second;
        }
        const AttributeDefinition* format = nullptr;
        if (const auto it = m_definitions.find("VFrameFormat"); it != m_definitions.end()) {
            format = &it->second;
        }
        for (auto& [rawId, index] : m_byRawId) {
            Message& m = db.messages[index];
            const auto attributes = m_messageAttributes.find(rawId);
            // The message's own BA_ value, else the definition's default, else an empty text.
            const auto valueOf = [&](const char* name,
                                     const AttributeDefinition* def) -> std::string {
                if (attributes != m_messageAttributes.end()) {
                    if (const auto a = attributes->second.find(name);
                        a != attributes->second.end()) {
                        return a->second;
                    }
                }
                return def ? def->defaultText : std::string();
            };
            double ms = 0;
            const std::string cycleText = valueOf("GenMsgCycleTime", cycle);
            // A text that does not parse leaves ms at 0, so no cycle time is set. A fraction is
            // cut off; values of 4e9 and above do not fit 32 bits and are dropped.
            std::from_chars(cycleText.data(), cycleText.data() + cycleText.size(), ms);
            if (ms > 0 && ms < 4e9) {
                m.cycleTimeMs = static_cast<std::uint32_t>(ms);
            }
            const std::string formatText = valueOf("VFrameFormat", format);
            std::size_t formatIndex = 0;
            // An ENUM attribute is written as an index. For example, "2" with enum texts A, B and
            // X_FD becomes X_FD, which marks an FD message. A value that is not an index is used
            // as written.
            const auto [end, ec] = std::from_chars(
                formatText.data(), formatText.data() + formatText.size(), formatIndex);
            std::string formatName = formatText;
            if (ec == std::errc{} && format && formatIndex < format->enumValues.size()) {
                formatName = format->enumValues[formatIndex];
            }
            m.fd = formatName.find("FD") != std::string::npos;
            // The plain multiplexed signals name the message's one multiplexor.
            const Signal* switchSignal = nullptr;
            for (const Signal& s : m.signalList) {
                // The switch is the first multiplexor that depends on no other.
                if (s.isMultiplexor && s.multiplexor.empty()) {
                    switchSignal = &s;
                    break;
                }
            }
            std::vector<Signal*> orphaned;
            for (Signal& s : m.signalList) {
                if (s.multiplexor == "\x01") {
                    if (switchSignal) {
                        s.multiplexor = switchSignal->name;
                    } else {
                        // Kept aside and reported below, after the message's own notes.
                        orphaned.push_back(&s);
                    }
                }
            }
            for (Signal& s : m.signalList) {
                if (!s.multiplexor.empty() && s.multiplexor != "\x01") {
                    for (std::size_t i = 0; i < m.signalList.size(); ++i) {
                        // Names are unique within a message after renaming, so at most one index
                        // matches. It spares decoding a name search; a signal never points at
                        // itself.
                        if (m.signalList[i].name == s.multiplexor && &m.signalList[i] != &s) {
                            s.multiplexorIndex = static_cast<std::int32_t>(i);
                        }
                    }
                }
            }
            // One note per message for the signals that run past its end.
            std::string past;
            std::size_t pastCount = 0;
            std::uint32_t most = 0;
            for (const Signal& s : m.signalList) {
                // Such a signal still loads, and decodes only from longer frames, as the note
                // says.
                if (s.bytesNeeded() > m.length) {
                    past += (past.empty() ? "" : ", ") + s.name;
                    ++pastCount;
                    most = std::max(most, s.bytesNeeded());
                }
            }
            if (pastCount == 1) {
                m_result.notes.push_back({0, 0,
                                          "message " + m.name + " (" + std::to_string(m.length) +
                                              " bytes): signal " + past + " needs " +
                                              std::to_string(most) +
                                              " bytes; it is decoded only from frames that long"});
            } else if (pastCount > 1) {
                m_result.notes.push_back(
                    {0, 0,
                     "message " + m.name + " (" + std::to_string(m.length) + " bytes): signals " +
                         past + " need up to " + std::to_string(most) +
                         " bytes; each is decoded only from frames long enough"});
            }
            for (Signal* s : orphaned) {
                m_result.errors.push_back(
                    {0, 0,
                     "message " + m.name + ": signal " + s->name +
                         " is multiplexed but the message has no multiplexor"});
                // Turned into plain signals, so they decode in every frame.
                s->multiplexor.clear();
                s->multiplexValues.clear();
            }
        }
        std::sort(m_result.errors.begin(), m_result.errors.end(),
                  [](const Error& a, const Error& b) {
                      return a.line != 0 && (b.line == 0 || a.line < b.line);
                  });
        // Index built last, over the final message list.
        db.buildIndex();
    }

    Lexer m_lex;
    LoadResult m_result;
    long m_currentMessage = -1;
    bool m_dropSignals = false;
    struct Oddity {
        std::size_t count = 0;
        std::size_t firstLine = 0;
    };
    std::map<std::string, Oddity> m_oddities;
    std::unordered_map<std::uint32_t, std::size_t> m_byRawId;
    std::map<std::string, AttributeDefinition> m_definitions;
    std::map<std::uint32_t, std::map<std::string, std::string>> m_messageAttributes;
};

}  // namespace

std::string Error::text() const {
    // A file-level error carries no place.
    if (line == 0) {
        return message;
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message;
}

const Signal* Message::signal(std::string_view wanted) const {
    for (const Signal& s : signalList) {
        if (s.name == wanted) {
            return &s;
        }
    }
    return nullptr;
}

namespace {
std::size_t slotOf(std::uint32_t key, std::size_t mask) {
    // Multiplicative hashing by the 64-bit golden-ratio constant; the bits from 32 up, masked,
    // pick the slot.
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}
}  // namespace

void Database::buildIndex() {
    std::size_t size = 16;
    // Slot count is a power of two, at least 16 and at least twice the message count. For example,
    // 20 messages get 64 slots. Probing therefore always reaches an empty slot.
    while (size < messages.size() * 2) {
        size *= 2;
    }
    m_slots.assign(size, {0, 0});
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::uint32_t k = key(messages[i].id, messages[i].extended);
        std::size_t slot = slotOf(k, size - 1);
        // Linear probing. A key already present keeps its first message, and indexes are stored
        // plus one so that 0 marks an empty slot.
        while (m_slots[slot].second != 0 && m_slots[slot].first != k) {
            slot = (slot + 1) & (size - 1);
        }
        if (m_slots[slot].second == 0) {
            m_slots[slot] = {k, static_cast<std::uint32_t>(i + 1)};
        }
    }
    m_indexed = messages.size();
}

const Message* Database::message(std::uint32_t id, bool extended) const {
    // Falls back to a linear search when no index was built or the message count changed since it
    // was.
    if (m_indexed != messages.size() || m_slots.empty()) {
        for (const Message& m : messages) {
            if (m.id == id && m.extended == extended) {
                return &m;
            }
        }
        return nullptr;
    }
    const std::uint32_t k = key(id, extended);
    const std::size_t mask = m_slots.size() - 1;
    // Probes from the key's slot until an empty one, which ends the search with nothing.
    for (std::size_t slot = slotOf(k, mask); m_slots[slot].second != 0; slot = (slot + 1) & mask) {
        if (m_slots[slot].first == k) {
            return &messages[m_slots[slot].second - 1];
        }
    }
    return nullptr;
}

const Message* Database::message(std::string_view name) const {
    // A linear search; the first message with the name wins.
    for (const Message& m : messages) {
        if (m.name == name) {
            return &m;
        }
    }
    return nullptr;
}

LoadResult parse(std::string_view bytes) {
    // A UTF-8 byte-order mark is dropped before anything else is read.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        bytes.remove_prefix(3);
    }
    if (validUtf8(bytes)) {
        return Parser(bytes).run();
    }
    // The result holds only copies of the text, so the converted string may go once run() returns.
    const std::string converted = latin1ToUtf8(bytes);
    return Parser(converted).run();
}

LoadResult load(const std::string& path) {
    // Read as binary, so the bytes reach parse() unchanged.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        LoadResult r;
        r.errors.push_back({0, 0, "cannot open " + path});
        return r;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return parse(bytes.str());
}

}  // namespace tarvelo::dbc
