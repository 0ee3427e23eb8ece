#pragma once
// Counts a box of the run as open for as long as the object lives. While any is open, the box's
// answer decides how the run goes on, and the dialog's own Cancel is not taken.
#include <cstdint>

class RunBoxScope {
public:
    explicit RunBoxScope(int32_t& openBoxes) : m_openBoxes(openBoxes) { ++m_openBoxes; }
    ~RunBoxScope() { --m_openBoxes; }
    RunBoxScope(const RunBoxScope&) = delete;
    RunBoxScope& operator=(const RunBoxScope&) = delete;

private:
    int32_t& m_openBoxes;
};
