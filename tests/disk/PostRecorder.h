// The GUI's side of queued disk queries: callbacks that keep every answer
// posted to them, with the context, the message id and the bytes.
#pragma once

#include <cstring>
#include <mutex>
#include <vector>

#include "DiskListFixture.h"

namespace disk_test {

// What the GUI was posted: by which callback, with which context and id.
struct Post {
    int nCallback;
    void* lpContext;
    DWORD dwMsgId;
    std::vector<uint8_t> bytes;

    DWORD U32(size_t at) const {
        DWORD v = 0;
        if (bytes.size() >= at + 4) std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }
};

class Recorder {
public:
    void Add(int nCallback, void* ctx, DWORD msg, const void* p, DWORD cb) {
        std::lock_guard<std::mutex> g(m_lock);
        const auto* b = static_cast<const uint8_t*>(p);
        m_posts.push_back({nCallback, ctx, msg, std::vector<uint8_t>(b, b + cb)});
    }
    std::vector<Post> Posts() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_posts;
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_posts.size();
    }
    bool WaitFor(size_t n) {
        return WaitUntil([&] { return Count() >= n; });
    }

private:
    std::mutex m_lock;
    std::vector<Post> m_posts;
};

// Two callbacks whose context is a Recorder; they answer 0.
inline DWORD FirstCallback(void* ctx, DWORD msg, const void* p, DWORD cb) {
    static_cast<Recorder*>(ctx)->Add(1, ctx, msg, p, cb);
    return 0;
}
inline DWORD SecondCallback(void* ctx, DWORD msg, const void* p, DWORD cb) {
    static_cast<Recorder*>(ctx)->Add(2, ctx, msg, p, cb);
    return 0;
}

}  // namespace disk_test
