#pragma once

// The system clipboard as widgets see it. The window provides one backed by
// SDL; screenshots and tests use MemoryClipboard.

#include <string>

namespace kivo_ui {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual std::string text() = 0;
    virtual void set_text(const std::string& text) = 0;
};

class MemoryClipboard final : public Clipboard {
public:
    std::string text() override { return m_text; }
    void set_text(const std::string& text) override { m_text = text; }

private:
    std::string m_text;
};

}  // namespace kivo_ui
