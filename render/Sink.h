#pragma once

// Where a writer's bytes go: appended in order, with earlier bytes (a
// header's sizes) rewritten in place. Every call reports failure, and the
// first failure is kept for the report.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tovorender
{

class Sink
{
public:
    virtual ~Sink() = default;

    virtual bool append (const void* data, std::size_t size) = 0;
    virtual bool rewrite (std::uint64_t offset, const void* data, std::size_t size) = 0;
    virtual std::uint64_t size() const = 0;

    // The first failure, or "" while there was none.
    virtual std::string error() const = 0;
};

} // namespace tovorender
