#include "json.h"

#include <windows.h>

#include <cstdio>

std::string ToUtf8(const std::wstring& text) {
    if (text.empty()) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
    return out;
}

std::string HexHandle(const void* handle) {
    char buffer[32];
    snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle)));
    return buffer;
}

void JsonLine::separate() {
    if (m_needComma) m_text += ',';
    m_needComma = false;
}

JsonLine& JsonLine::beginObject() {
    separate();
    m_text += '{';
    return *this;
}

JsonLine& JsonLine::endObject() {
    m_text += '}';
    m_needComma = true;
    return *this;
}

JsonLine& JsonLine::beginArray(const char* name) {
    if (name) key(name);
    else separate();
    m_text += '[';
    return *this;
}

JsonLine& JsonLine::endArray() {
    m_text += ']';
    m_needComma = true;
    return *this;
}

JsonLine& JsonLine::key(const char* name) {
    separate();
    m_text += '"';
    m_text += name;
    m_text += "\":";
    return *this;
}

JsonLine& JsonLine::string(const std::wstring& value) {
    separate();
    m_text += '"';
    for (char c : ToUtf8(value)) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            m_text += '\\';
            m_text += c;
        } else if (u < 0x20) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", u);
            m_text += escape;
        } else {
            m_text += c;
        }
    }
    m_text += '"';
    m_needComma = true;
    return *this;
}

JsonLine& JsonLine::number(long long value) {
    separate();
    m_text += std::to_string(value);
    m_needComma = true;
    return *this;
}

JsonLine& JsonLine::boolean(bool value) {
    separate();
    m_text += value ? "true" : "false";
    m_needComma = true;
    return *this;
}

JsonLine& JsonLine::handle(const void* value) { return raw("\"" + HexHandle(value) + "\""); }

JsonLine& JsonLine::raw(const std::string& text) {
    separate();
    m_text += text;
    m_needComma = true;
    return *this;
}
