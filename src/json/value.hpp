// A JSON value as the strict reader gives it: every key of an object in the
// order written (duplicates kept, so readers of records can refuse them), and
// the byte offsets that fault descriptions point at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vellara::json {

enum class Kind : std::uint8_t { null, boolean, integer, floating, string, array, object };

struct Member;

struct Value {
    Kind kind = Kind::null;
    bool boolean = false;
    std::string text;             // a string's decoded content; a number as written
    std::vector<Value> items;     // array elements
    std::vector<Member> members;  // object members in the order written
    std::size_t begin = 0;        // offset of the value's first byte
    std::size_t end = 0;          // offset just past its last byte
};

struct Member {
    std::string key;
    std::size_t key_end = 0;  // offset just past the key's closing quote
    Value value;
};

}  // namespace vellara::json
