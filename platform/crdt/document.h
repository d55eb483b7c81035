#pragma once

// crdt::Document: a JSON-like document that replicas edit independently and
// merge without conflicts. See README.md for the guarantees.
//
//   crdt::Document doc;
//   auto msgs = doc.put_object(crdt::ObjId::root(), "messages", crdt::ObjType::List);
//   doc.insert(*msgs, 0, std::string("hello"));
//   doc.commit();                         // one change
//   auto bytes = doc.save();
//   auto copy = crdt::Document::load(bytes);
//
// Writes go into an open transaction that commit() closes into one change;
// reads see the transaction's writes at once. A document is not thread-safe,
// not even for const reads (they may decode parts of a loaded snapshot):
// use it from one thread at a time.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/crdt/change.h"
#include "platform/crdt/types.h"

namespace crdt {

// For each actor, the highest change sequence number seen.
using VersionVector = std::map<ActorId, std::uint64_t>;

struct DocumentStats {
    std::size_t actors = 0;
    std::size_t changes = 0;
    std::size_t objects = 0;  // including the root and objects no longer reachable
    std::uint64_t operations = 0;
    std::size_t buffered = 0;  // received changes waiting for their dependencies
};

class DocumentState;

class Document {
public:
    Document();  // a fresh random actor
    explicit Document(ActorId actor);
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    const ActorId& actor() const;
    // Commits the open transaction first, then writes as `actor`.
    void set_actor(const ActorId& actor);

    // Reads. A missing object or an object of the wrong kind is an error;
    // a missing key or an index past the end is an empty optional.
    kivo::Result<ObjType> object_type(const ObjId& obj) const;
    kivo::Result<std::optional<Value>> get(const ObjId& map, std::string_view key) const;
    // Every value concurrently written at the key, the winner last.
    kivo::Result<std::vector<Value>> get_all(const ObjId& map, std::string_view key) const;
    kivo::Result<std::optional<Value>> get(const ObjId& list, std::size_t index) const;
    kivo::Result<std::vector<std::string>> keys(const ObjId& map) const;  // ascending byte order
    // Keys for maps, elements for lists, Unicode scalar values for text.
    kivo::Result<std::size_t> length(const ObjId& obj) const;
    kivo::Result<std::string> text(const ObjId& text) const;  // UTF-8
    kivo::Result<std::vector<Value>> values(const ObjId& list) const;
    // The same reads without copies, for code that reads a lot every frame:
    // views into the document, valid until it next changes.
    kivo::Result<std::optional<ValueView>> view(const ObjId& map, std::string_view key) const;
    kivo::Result<std::string_view> text_view(const ObjId& text) const;
    // Every key of a map with its current value, in ascending key order, or
    // every element of a list, into `out` (cleared first). Reading a record
    // whole this way finds the object once instead of once per field; a
    // caller that keeps `out` between reads allocates nothing.
    kivo::Status map_views(const ObjId& map, std::vector<EntryView>& out) const;
    kivo::Status list_views(const ObjId& list, std::vector<ValueView>& out) const;

    // Writes, into the open transaction.
    kivo::Status put(const ObjId& map, std::string_view key, Scalar value);
    kivo::Result<ObjId> put_object(const ObjId& map, std::string_view key, ObjType type);
    kivo::Status delete_key(const ObjId& map, std::string_view key);
    kivo::Status insert(const ObjId& list, std::size_t index, Scalar value);
    kivo::Result<ObjId> insert_object(const ObjId& list, std::size_t index, ObjType type);
    kivo::Status delete_at(const ObjId& list, std::size_t index, std::size_t count = 1);
    // Positions and counts are in Unicode scalar values; `insert` is UTF-8.
    kivo::Status splice_text(const ObjId& text, std::size_t pos, std::size_t del, std::string_view insert);

    // Closes the open transaction into one change. Returns false when the
    // transaction was empty (no change is made). `time_ms` defaults to now.
    bool commit(std::string message = {}, std::optional<std::int64_t> time_ms = {});
    bool has_pending() const;

    // History and sync. These commit the open transaction first.
    std::vector<Hash> heads();
    VersionVector version_vector();
    // The changes a peer lacks, given its heads (hashes unknown here are
    // ignored), in an order in which they can be applied.
    std::vector<Change> changes_since(const std::vector<Hash>& their_heads);
    std::vector<Change> changes_since(const VersionVector& theirs);
    // Applies changes from another replica. Duplicates are ignored; changes
    // whose dependencies are missing wait until those arrive. A malformed
    // change is refused with an error and leaves the document unchanged
    // (earlier changes of the same call stay applied).
    kivo::Status apply_changes(std::vector<Change> changes);
    kivo::Status apply_encoded_changes(std::span<const std::uint8_t> bytes);  // concatenated, length-prefixed

    // Changes in the order this document applied them; indices are stable,
    // so a saver can append the changes from an index on.
    std::size_t change_count();
    // An error for an index past the end, or when the stored history the
    // change is kept in turns out to be damaged.
    kivo::Result<Change> change_at(std::size_t index);

    // A copy with its own actor (random unless given), and the reverse.
    Document fork(std::optional<ActorId> actor = {});
    kivo::Status merge(Document& other);

    // The whole document, history included, in the snapshot encoding.
    std::vector<std::uint8_t> save();
    // Decodes every part of a loaded snapshot not read yet. An error means a
    // part is damaged: save() would leave it out, so a file must not be
    // rewritten from this document.
    kivo::Status check_whole();
    // Opens a snapshot. Objects are decoded (and checked) when reads first
    // reach them and the history when sync or saving first needs it: an
    // object found damaged then reads as missing, a damaged history fails
    // the calls that need it. File checksums catch accidental damage before.
    // The document writes as `actor` (random unless given).
    static kivo::Result<Document> load(std::span<const std::uint8_t> bytes,
                                       std::optional<ActorId> actor = std::nullopt);

    DocumentStats stats();

private:
    std::unique_ptr<DocumentState> m_state;
};

// Length-prefixed concatenation of encoded changes, for apply_encoded_changes.
std::vector<std::uint8_t> encode_changes(const std::vector<Change>& changes);
kivo::Result<std::vector<Change>> decode_changes(std::span<const std::uint8_t> bytes);

}  // namespace crdt
