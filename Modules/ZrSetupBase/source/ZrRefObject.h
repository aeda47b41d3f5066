// The base of every setup-engine object: a virtual destructor and a
// reference count. Objects start at 0; owners delete them directly, and
// Release deletes only when the count it brings down reaches 0.
#pragma once

#include <atomic>

namespace zr::setup {

class IZrRefObject {
public:
    virtual ~IZrRefObject() = default;
    virtual long AddRef() = 0;
    virtual long Release() = 0;
};

class CZrRefObject : public IZrRefObject {
public:
    CZrRefObject() = default;
    CZrRefObject(const CZrRefObject&) = delete;
    CZrRefObject& operator=(const CZrRefObject&) = delete;

    long AddRef() override { return ++refCount_; }
    long Release() override {
        const long count = --refCount_;
        if (count == 0) delete this;
        return count;
    }

private:
    std::atomic<long> refCount_{0};
};

}  // namespace zr::setup
