#pragma once

#include <QString>
#include <cstddef>

namespace platform {

// A small named block of memory shared between processes of the same user.
class SharedSlot {
public:
    virtual ~SharedSlot() = default;

    // Opens the block `name`, or creates it with `size` bytes set to zero.
    // An existing block keeps its content. False when neither works.
    virtual bool openOrCreate(const QString& name, std::size_t size) = 0;

    // True when the last openOrCreate made the block.
    virtual bool created() const = 0;

    // The mapped bytes, or nullptr when not open.
    virtual void* data() = 0;
    virtual std::size_t size() const = 0;

    virtual void close() = 0;
};

} // namespace platform
