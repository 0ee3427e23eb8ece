#pragma once
// Builds one line of JSON as UTF-8 from wide strings and numbers.
#include <string>

class JsonLine {
public:
    JsonLine& beginObject();
    JsonLine& endObject();
    JsonLine& beginArray(const char* key);  // key may be null inside an array
    JsonLine& endArray();
    JsonLine& key(const char* name);
    JsonLine& string(const std::wstring& value);
    JsonLine& number(long long value);
    JsonLine& boolean(bool value);
    JsonLine& handle(const void* value);  // as a "0x..." string
    JsonLine& raw(const std::string& text);

    const std::string& text() const { return m_text; }

private:
    void separate();
    std::string m_text;
    bool m_needComma = false;
};

std::string ToUtf8(const std::wstring& text);
std::string HexHandle(const void* handle);
