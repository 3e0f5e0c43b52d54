#pragma once

#include <cerrno>
#include <filesystem>

#include "archive/file_access.h"

namespace wendlow::testing {

// Fails the Nth file operation, and with sticky set every one after it too, as a disk that
// has filled up or gone away would.
class FailNth : public FileFaultInjector {
public:
    FailNth(int n, bool sticky) : m_n(n), m_sticky(sticky) {}
    int before(FileOp, const std::filesystem::path&) override {
        ++m_count;
        if (m_count == m_n || (m_sticky && m_count > m_n)) {
            m_fired = true;
            return ENOSPC;
        }
        return 0;
    }
    bool fired() const { return m_fired; }

private:
    int m_n;
    bool m_sticky;
    int m_count = 0;
    bool m_fired = false;
};

// Installs an injector for one scope.
class InjectorScope {
public:
    explicit InjectorScope(FileFaultInjector& injector) { setFileFaultInjector(&injector); }
    ~InjectorScope() { setFileFaultInjector(nullptr); }
    InjectorScope(const InjectorScope&) = delete;
    InjectorScope& operator=(const InjectorScope&) = delete;
};

} // namespace wendlow::testing
