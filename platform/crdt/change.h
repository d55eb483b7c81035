#pragma once

// A change: the unit of history and of exchange between replicas. One
// committed transaction produces one change; its identity is the SHA-256 of
// its canonical encoding (see README.md).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/crdt/types.h"

namespace crdt {

// The id of one operation: (Lamport counter, actor). Element ids in lists and
// text are the ids of the operations that inserted them; counter 0 names the
// start of a sequence.
using OpId = ObjId;

enum class OpAction : std::uint8_t {
    Put = 0,           // map key := scalar
    MakeObject = 1,    // map key := new object of `type`
    DeleteKey = 2,     // remove the values in `pred` from a map key
    Insert = 3,        // sequence: scalar after element `ref`
    InsertObject = 4,  // sequence: new object of `type` after element `ref`
    InsertText = 5,    // text: the characters of `text` after element `ref`
    DeleteSeq = 6,     // sequence: delete `len` elements with ids ref.counter .. + len-1 of ref.actor
};

struct Op {
    OpAction action = OpAction::Put;
    ObjId obj;
    std::string key;              // maps
    std::vector<OpId> pred;       // maps: the values this operation overwrites
    OpId ref;                     // sequences: the left origin, or the first deleted element
    std::uint64_t len = 0;        // DeleteSeq
    Scalar value;                 // Put, Insert
    ObjType type = ObjType::Map;  // MakeObject, InsertObject
    std::string text;             // InsertText, UTF-8

    // How many operation ids this operation takes: one per inserted
    // character for InsertText, one otherwise.
    std::uint64_t width() const;
    bool operator==(const Op&) const = default;
};

struct Change {
    ActorId actor{};
    std::uint64_t seq = 0;       // 1, 2, 3 ... per actor
    std::uint64_t start_op = 0;  // counter of the first operation
    std::int64_t time = 0;       // wall clock, milliseconds since the epoch
    std::string message;
    std::vector<Hash> deps;  // sorted; the heads this change was made on
    std::vector<Op> ops;

    // The canonical encoding: deterministic, so equal changes hash equally.
    std::vector<std::uint8_t> encode() const;
    static kivo::Result<Change> decode(std::span<const std::uint8_t> bytes);
    Hash hash() const;
    std::uint64_t max_op() const;  // counter of the last operation (start_op - 1 when empty)
    bool operator==(const Change&) const = default;
};

Hash sha256(std::span<const std::uint8_t> bytes);

}  // namespace crdt
