#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "archive/file_access.h"
#include "support/test_support.h"

namespace wendlow::testing {

// What survives a crash is decided by the crash model, not by the disk, so the sweeps run their
// fixtures in memory where that is available: there a flush costs nothing. A test program
// registers it with ::testing::AddGlobalTestEnvironment.
class MemoryFolders : public ::testing::Environment {
public:
    void SetUp() override {
        std::error_code error;
        if (std::filesystem::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0)
            ::setenv("TMPDIR", "/dev/shm", 1);
    }
};

// The exit status of a child that a crash ended.
inline constexpr int kCrashed = 77;

// Keeps every file operation it is asked about, so that a sweep knows where each step falls.
class OperationLog : public FileFaultInjector {
public:
    int before(FileOp op, const std::filesystem::path& path) override {
        m_ops.emplace_back(op, path);
        return 0;
    }
    const std::vector<std::pair<FileOp, std::filesystem::path>>& ops() const { return m_ops; }
    // The 1-based number of the first operation of kind op on path at or after from.
    int find(FileOp op, const std::filesystem::path& path, int from = 1) const {
        for (size_t i = static_cast<size_t>(from - 1); i < m_ops.size(); ++i)
            if (m_ops[i].first == op && m_ops[i].second == path)
                return static_cast<int>(i) + 1;
        throw std::logic_error("no such operation: " + path.string());
    }

private:
    std::vector<std::pair<FileOp, std::filesystem::path>> m_ops;
};

// What a disk holds for certain after a power cut: each file's bytes and modification time as
// they were at its last flush, and each folder's names as they were at its last flush. Anything
// written or named since may be lost, and this model loses all of it. A rename counts once its
// folder has been flushed after it: until then the file's flushed bytes stay with its old name. The
// records live in a folder of their own, so that a child process can keep them up to date and its
// parent can apply them after the child has died.
class DurableState {
public:
    DurableState(std::filesystem::path root, std::filesystem::path store)
        : m_root(std::filesystem::canonical(root)), m_store(std::move(store)) {}

    // Everything below the root, as it is now, counts as flushed, as after a flush of the whole
    // file system.
    void captureAll() {
        std::filesystem::remove_all(m_store);
        std::filesystem::create_directories(m_store);
        record(m_root);
        for (const auto& item : std::filesystem::recursive_directory_iterator(m_root))
            record(item.path());
    }

    // Called just before a flush of path (a file or a folder) that is going to succeed.
    void record(const std::filesystem::path& path) {
        namespace fs = std::filesystem;
        fs::path at = fs::weakly_canonical(path);
        std::string key = keyOf(at);
        if (fs::is_directory(at)) {
            applyRenames(at);
            std::ofstream names(m_store / ("D" + key), std::ios::trunc);
            for (const auto& item : fs::directory_iterator(at))
                if (item.is_regular_file())
                    names << item.path().filename().string() << '\n';
        } else if (fs::is_regular_file(at)) {
            fs::copy_file(at, m_store / ("F" + key), fs::copy_options::overwrite_existing);
            std::ofstream(m_store / ("T" + key), std::ios::trunc)
                << fs::last_write_time(at).time_since_epoch().count();
        }
    }

    // Called after a rename of a file in one folder; the flushed bytes follow the file at that
    // folder's next flush.
    void renamed(const std::filesystem::path& from, const std::filesystem::path& to) {
        namespace fs = std::filesystem;
        std::ofstream(m_store / "renames", std::ios::app)
            << keyOf(fs::weakly_canonical(from.parent_path()) / from.filename()) << '\t'
            << keyOf(fs::weakly_canonical(to.parent_path()) / to.filename()) << '\n';
    }

    // The power cut: every folder gets back the names it had at its last flush, and every file
    // in it the bytes and time it had at its own last flush (none: empty).
    void powerCut() const {
        namespace fs = std::filesystem;
        // A rename that no folder flush made durable is lost: the file is back under its old
        // name, the same file as before.
        std::vector<std::pair<std::string, std::string>> renames;
        std::ifstream pending(m_store / "renames");
        for (std::string from, to; std::getline(pending, from, '\t') && std::getline(pending, to);)
            renames.emplace_back(from, to);
        for (auto it = renames.rbegin(); it != renames.rend(); ++it)
            if (fs::exists(pathOf(it->second)))
                fs::rename(pathOf(it->second), pathOf(it->first));
        for (const auto& item : fs::directory_iterator(m_store)) {
            std::string name = item.path().filename().string();
            if (name[0] != 'D')
                continue;
            fs::path folder = pathOf(name.substr(1));
            std::set<std::string> kept;
            std::ifstream in(item.path());
            for (std::string line; std::getline(in, line);)
                kept.insert(line);
            for (const auto& file : fs::directory_iterator(folder))
                if (file.is_regular_file() && !kept.count(file.path().filename().string()))
                    fs::remove(file.path());
            for (const std::string& file : kept) {
                fs::path path = folder / file;
                std::string key = keyOf(path);
                if (!fs::exists(m_store / ("F" + key))) {
                    writeBytes(path, {});
                    continue;
                }
                writeBytes(path, readBytes(m_store / ("F" + key)));
                std::ifstream time(m_store / ("T" + key));
                fs::file_time_type::rep ticks = 0;
                time >> ticks;
                fs::last_write_time(path, fs::file_time_type(fs::file_time_type::duration(ticks)));
            }
        }
    }

private:
    // The renames in folder since its last flush become durable, in the order they were made.
    void applyRenames(const std::filesystem::path& folder) {
        namespace fs = std::filesystem;
        std::vector<std::pair<std::string, std::string>> kept;
        std::ifstream in(m_store / "renames");
        for (std::string from, to; std::getline(in, from, '\t') && std::getline(in, to);) {
            if (pathOf(from).parent_path() != folder) {
                kept.emplace_back(from, to);
                continue;
            }
            for (const char* kind : {"F", "T"}) {
                const fs::path source = m_store / (kind + from), target = m_store / (kind + to);
                if (fs::exists(source))
                    fs::rename(source, target);
                else
                    fs::remove(target);
            }
        }
        in.close();
        std::ofstream out(m_store / "renames", std::ios::trunc);
        for (const auto& [from, to] : kept)
            out << from << '\t' << to << '\n';
    }

    std::string keyOf(const std::filesystem::path& path) const {
        std::string key = path.lexically_relative(m_root).string();
        for (char& c : key)
            if (c == '/')
                c = '%';
        return key;
    }
    std::filesystem::path pathOf(std::string key) const {
        for (char& c : key)
            if (c == '%')
                c = '/';
        return (m_root / key).lexically_normal();
    }

    std::filesystem::path m_root;
    std::filesystem::path m_store;
};

// In a child process: ends it just before its Nth file operation, with no clean-up and no
// destructors, as a kill or a power cut would. With a durable state, also records each flush.
class CrashAt : public FileFaultInjector {
public:
    CrashAt(int n, DurableState* durable) : m_n(n), m_durable(durable) {}
    int before(FileOp op, const std::filesystem::path& path) override {
        if (++m_count == m_n)
            _exit(kCrashed);
        if (m_durable && op == FileOp::Sync)
            m_durable->record(path);
        if (m_durable && op == FileOp::SyncFileSystem)
            m_durable->captureAll();
        return 0;
    }
    void renamed(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (m_durable)
            m_durable->renamed(from, to);
    }

private:
    int m_n;
    DurableState* m_durable;
    int m_count = 0;
};

// Runs body in a child process under injector and returns its exit status: 0 when body
// returned, kCrashed when the injector ended it.
inline int runInChild(FileFaultInjector& injector, const std::function<void()>& body) {
    pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        setFileFaultInjector(&injector);
        body();
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Runs command in a child process that crashes just before its nth file operation below root,
// with what it prints thrown away; with lostWrites the crash also loses every write the child had
// not flushed, as a power cut does. store keeps what was flushed meanwhile. Returns runInChild's
// status; an exception ends the child with 1.
inline int runCrashingAt(int n, bool lostWrites, const std::filesystem::path& root,
                         const std::filesystem::path& store, const std::function<void()>& command) {
    DurableState durable(root, store / "durable");
    durable.captureAll();
    CrashAt crash(n, lostWrites ? &durable : nullptr);
    const int status = runInChild(crash, [&] {
        std::ostringstream quiet;
        std::cout.rdbuf(quiet.rdbuf());
        std::cerr.rdbuf(quiet.rdbuf());
        try {
            command();
        } catch (const std::exception&) {
            _exit(1);
        }
    });
    if (status == kCrashed && lostWrites)
        durable.powerCut();
    return status;
}

} // namespace wendlow::testing
