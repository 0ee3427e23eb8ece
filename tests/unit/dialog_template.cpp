/*
 * Parses an extended dialog template (DLGTEMPLATEEX) into a DialogTemplate. A bounds-checked
 * cursor reads the fields in their stored order, and its failure flag sticks once any read passes
 * the end. After that, reads return zero or empty, so the parser reads on unchecked and tests the
 * flag only after the header and at the end. Predefined control-class ordinals become class names.
 */
#include "tests/unit/dialog_template.h"

#include <cstring>

namespace {

// Walks the template's bytes; every read fails once the end is passed.
class TemplateBytes {
public:
    TemplateBytes(const BYTE* data, size_t size) : m_data(data), m_size(size) {}

    bool ok() const { return m_ok; }

    template <typename T>
    T read() {
        T value{};
        // A failed read leaves the position where it was and returns a zero value.
        if (m_at + sizeof(T) > m_size) {
            m_ok = false;
            return value;
        }
        std::memcpy(&value, m_data + m_at, sizeof(T));
        m_at += sizeof(T);
        return value;
    }

    std::wstring string() {
        std::wstring text;
        // Stops at the terminating zero or at the end of the bytes; without a terminator the text
        // read so far comes back and ok() turns false.
        for (WCHAR c = read<WCHAR>(); m_ok && c != 0; c = read<WCHAR>()) text += c;
        return text;
    }

    // sz_Or_Ord: nothing (0x0000), an ordinal (0xFFFF, N) or a string.
    std::wstring nameOrOrdinal() {
        if (m_at + sizeof(WORD) > m_size) {
            m_ok = false;
            return std::wstring();
        }
        WORD first = 0;
        std::memcpy(&first, m_data + m_at, sizeof(first));
        if (first == 0) {
            m_at += sizeof(WORD);
            return std::wstring();
        }
        if (first == 0xFFFF) {
            m_at += sizeof(WORD);
            // E.g. the words 0xFFFF, 128 give "#128", which PredefinedClassName turns into
            // "Button".
            return L"#" + std::to_wstring(read<WORD>());
        }
        return string();
    }

    void skip(size_t count) {
        if (m_at + count > m_size) m_ok = false;
        m_at += count;
    }

    // Rounds the offset, counted from the start of data, up to a multiple of 4: 13 gives 16, 16
    // stays 16.
    void alignToDword() { m_at = (m_at + 3) & ~static_cast<size_t>(3); }

private:
    const BYTE* m_data;
    size_t m_size;
    size_t m_at = 0;
    bool m_ok = true;
};

std::wstring PredefinedClassName(const std::wstring& field) {
    static const struct {
        const wchar_t* ordinal;
        const wchar_t* name;
    } classes[] = {{L"#128", L"Button"},    {L"#129", L"Edit"},      {L"#130", L"Static"},
                   {L"#131", L"ListBox"},   {L"#132", L"ScrollBar"}, {L"#133", L"ComboBox"}};
    for (const auto& c : classes) {
        if (field == c.ordinal) return c.name;
    }
    return field;
}

}  // namespace

bool ReadDialogTemplateEx(const BYTE* data, size_t size, DialogTemplate& result) {
    TemplateBytes bytes(data, size);
    WORD version = bytes.read<WORD>();
    WORD signature = bytes.read<WORD>();
    // Version 1 with signature 0xFFFF marks the extended form; anything else is refused before any
    // field of result is set.
    if (!bytes.ok() || version != 1 || signature != 0xFFFF) return false;
    bytes.read<DWORD>();  // help id
    result.exStyle = bytes.read<DWORD>();
    result.style = bytes.read<DWORD>();
    WORD count = bytes.read<WORD>();
    result.x = bytes.read<short>();
    result.y = bytes.read<short>();
    result.cx = bytes.read<short>();
    result.cy = bytes.read<short>();
    result.menu = bytes.nameOrOrdinal();
    result.className = bytes.nameOrOrdinal();
    result.caption = bytes.string();
    // The font block is stored only with these style bits; otherwise the font fields of result
    // keep the values they had.
    if (result.style & (DS_SETFONT | DS_SHELLFONT)) {
        result.pointSize = bytes.read<WORD>();
        result.weight = bytes.read<WORD>();
        result.italic = bytes.read<BYTE>();
        result.charset = bytes.read<BYTE>();
        result.typeface = bytes.string();
    }
    // Only the items are reset, so a reused result does not keep controls from an earlier
    // template.
    result.items.clear();
    // Stops early on failure; the items read so far stay in result, but the call returns false.
    for (WORD i = 0; i < count && bytes.ok(); ++i) {
        bytes.alignToDword();
        DialogItem item;
        item.helpId = bytes.read<DWORD>();
        item.exStyle = bytes.read<DWORD>();
        item.style = bytes.read<DWORD>();
        item.x = bytes.read<short>();
        item.y = bytes.read<short>();
        item.cx = bytes.read<short>();
        item.cy = bytes.read<short>();
        item.id = bytes.read<int>();
        item.className = PredefinedClassName(bytes.nameOrOrdinal());
        item.text = bytes.nameOrOrdinal();
        // Reads the creation data's byte count, then skips that many bytes.
        bytes.skip(bytes.read<WORD>());  // creation data
        result.items.push_back(item);
    }
    return bytes.ok();
}
