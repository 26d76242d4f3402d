/*
 * Turns the diagnosis findings into indented JSON text. ReportJson walks the findings in a fixed
 * order and drives a small Writer, which keeps three pieces of state: the nesting depth, whether
 * the current container has an element yet, and whether a key was just written. From these,
 * Separate decides where commas, line breaks and indentation go. Every Open needs a matching
 * Close, and every Key needs exactly one value after it. JsonString escapes all text, and
 * Utf8SequenceLength checks multibyte sequences so that bytes which are not UTF-8 become U+FFFD
 * escapes.
 */
#include "diagnosis/report_json.h"

#include <cstdio>

namespace diagnosis {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    uint32_t lowest = 0;
    // Lead bytes C0 and C1 can only start overlong two-byte forms, and F5 and above would decode
    // past U+10FFFF, so all of them fall to the final else.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    // 0x7F >> length keeps only the lead byte's payload bits: for length 3 it is 0x0F, the four
    // low bits of 1110xxxx.
    uint32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (byte(i) & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // The lowest bound rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800, so it
    // returns 0 and is not accepted as length 3.
    return code < lowest || code > 0x10FFFF || surrogate ? 0 : length;
}

void AppendEscaped(std::string& out, unsigned code) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
    out += buffer;
}

class Writer {
public:
    // Setting afterKey_ makes the next value's Separate write nothing, so the value stays on the
    // key's line after ": ".
    void Key(std::string_view key) {
        Separate();
        out_ += JsonString(key);
        out_ += ": ";
        afterKey_ = true;
    }
    void Value(std::string_view raw) {
        Separate();
        out_ += raw;
    }
    void String(std::string_view text) { Value(JsonString(text)); }
    void Bool(bool value) { Value(value ? "true" : "false"); }
    void Number(long long value) { Value(std::to_string(value)); }
    void Null() { Value("null"); }
    void OptionalBool(const std::optional<bool>& value) {
        value.has_value() ? Bool(*value) : Null();
    }
    void Open(char bracket) {
        Separate();
        out_ += bracket;
        ++depth_;
        first_ = true;
    }
    // depth_ drops before NewLine so the closing bracket lines up with its opener. An empty
    // container closes on the same line, as "[]". Setting first_ false makes the parent's next
    // element get a comma.
    void Close(char bracket) {
        --depth_;
        if (!first_)
            NewLine();
        out_ += bracket;
        first_ = false;
    }
    // Moves out_ away, so the Writer is empty afterwards.
    std::string Take() { return std::move(out_) + "\n"; }

private:
    void NewLine() {
        out_ += '\n';
        out_.append(static_cast<size_t>(depth_) * 2, ' ');
    }
    // Before a value: the comma and the line break, unless the value follows its key.
    void Separate() {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        // The top-level value needs no comma or indentation.
        if (depth_ == 0)
            return;
        if (!first_)
            out_ += ',';
        NewLine();
        first_ = false;
    }

    std::string out_;
    int depth_ = 0;
    bool first_ = true;
    bool afterKey_ = false;
};

}  // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            AppendEscaped(out, c);
        } else if (c >= 0x80) {
            // A valid sequence is copied whole and i skips past it. An invalid byte becomes a
            // single replacement, and scanning resumes at the very next byte.
            const size_t length = Utf8SequenceLength(text.substr(i));
            if (length == 0) {
                out += "\\ufffd";  // not UTF-8: the replacement character
                ++i;
                continue;
            }
            out.append(text.substr(i, length));
            i += length;
            continue;
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out + "\"";
}

std::string ReportJson(const Findings& findings) {
    const Verdict verdict = DecideVerdict(findings);
    const NatFindings& nat = findings.nat;
    Writer json;
    json.Open('{');
    json.Key("version");
    json.Number(1);

    json.Key("log");
    json.Open('[');
    for (const std::string& line : findings.log)
        json.String(line);
    json.Close(']');

    json.Key("checks");
    json.Open('[');
    for (const CheckOutcome& check : findings.checks) {
        json.Open('{');
        json.Key("name");
        json.String(check.name);
        json.Key("result");
        json.Number(check.result);
        json.Key("ok");
        json.Bool(check.ok);
        json.Close('}');
    }
    json.Close(']');

    json.Key("nat");
    json.Open('{');
    json.Key("mapping");
    json.String(NatBehaviourName(nat.mapping));
    json.Key("filtering");
    json.String(NatBehaviourName(nat.filtering));
    json.Key("mapped_address");
    // Without a mapped address, both address and port are written as null.
    nat.mappedAddress ? json.String(nat.mappedAddress->address) : json.Null();
    json.Key("mapped_port");
    nat.mappedAddress ? json.Number(nat.mappedAddress->port) : json.Null();
    json.Key("upnp_external_address");
    nat.upnpExternalAddress ? json.String(*nat.upnpExternalAddress) : json.Null();
    json.Key("layers");
    nat.layers ? json.Number(*nat.layers) : json.Null();
    json.Key("cgnat");
    json.Bool(nat.cgnat);
    json.Key("hairpinning");
    json.OptionalBool(nat.hairpinning);
    json.Close('}');

    const Reachability& reach = findings.reachable;
    json.Key("reachable");
    json.Open('{');
    json.Key("port");
    // Port 0 means no proof port was recorded, so null is written.
    reach.port != 0 ? json.Number(reach.port) : json.Null();
    json.Key("tcp");
    json.OptionalBool(reach.tcp);
    json.Key("udp");
    json.OptionalBool(reach.udp);
    json.Close('}');

    json.Key("servers");
    json.Open('{');
    json.Key("status_read");
    json.Bool(findings.servers.statusRead);
    json.Key("roles");
    json.Open('{');
    // Each role's name becomes a key in this object, in the order of the roles vector.
    for (const ServerRole& role : findings.servers.roles) {
        json.Key(role.name);
        json.Bool(role.up);
    }
    json.Close('}');
    json.Close('}');

    json.Key("verdict");
    json.String(VerdictName(verdict));
    json.Key("advice");
    json.Open('[');
    // Advice is computed from the same verdict written just above, so the two always agree.
    for (const Advice& advice : AdviseOn(findings, verdict)) {
        json.Open('{');
        json.Key("id");
        json.String(advice.id);
        json.Key("text");
        json.String(advice.english);
        json.Close('}');
    }
    json.Close(']');
    json.Close('}');
    return json.Take();
}

}  // namespace diagnosis
