/*
 * Tests the media frame's byte layout, its limits and validation in both directions, and that
 * decoding an owned buffer reuses it. It also tests how RecordReader cuts length-prefixed records
 * from a stream of pieces. Valid frames come from frame_of. Buffers whose fields must be invalid
 * are written byte by byte by raw, whose layout mirrors the encoding the first test pins down.
 */
#include "apps/chat/src/media/media_frame.h"

#include <gtest/gtest.h>

#include "apps/chat/src/media/record_reader.h"

namespace chat {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The sizes vary and every other field is fixed, so a round trip compares all five fields; the
// sequence's eight bytes all differ, which makes byte order visible.
MediaFrame frame_of(std::size_t sender_size, std::size_t payload_size) {
    MediaFrame frame;
    frame.sender = std::string(sender_size, 's');
    frame.payload.assign(payload_size, 0xAB);
    frame.timestamp = MediaTimestamp(12345);
    frame.sequence = 0x0102030405060708ull;
    frame.kind = MediaKind::Screen;
    return frame;
}

// Writes a header with arbitrary (possibly invalid) fields.
Bytes raw(std::uint8_t kind, std::uint16_t sender_size, std::string_view sender, std::uint32_t payload_size,
          std::size_t payload_bytes) {
    // Kind, then sequence 0x0102030405060708 and timestamp 12345 (0x3039) as little-endian
    // eight-byte fields: 17 bytes before the two-byte sender length, so the sender starts at
    // offset 19 and the four-byte payload length follows at 19 + N.
    Bytes out = {kind, 8, 7, 6, 5, 4, 3, 2, 1, 0x39, 0x30, 0, 0, 0, 0, 0, 0};
    out.push_back(static_cast<std::uint8_t>(sender_size));
    out.push_back(static_cast<std::uint8_t>(sender_size >> 8));
    out.insert(out.end(), sender.begin(), sender.end());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(payload_size >> (8 * i)));
    // payload_bytes may differ from payload_size, so a case can declare more payload than it
    // carries.
    out.insert(out.end(), payload_bytes, 0x11);
    return out;
}

TEST(MediaFrame, EncodesLittleEndianFieldsInOrder) {
    MediaFrame frame{"ab", {9, 8, 7}, MediaTimestamp(12345), 0x0102030405060708ull, MediaKind::Camera};
    auto encoded = encode_media_frame(frame);
    ASSERT_TRUE(encoded);
    // Camera is kind 1; sender length 2 and payload length 3 are little-endian and each precedes
    // its bytes, 17 + 2 + 2 + 4 + 3 = 28 bytes in all.
    const Bytes expected = {1, 8, 7, 6, 5, 4,   3,   2, 1, 0x39, 0x30, 0, 0, 0,
                            0, 0, 0, 2, 0, 'a', 'b', 3, 0, 0,    0,    9, 8, 7};
    EXPECT_EQ(*encoded, expected);
    // The encoded buffer is sized exactly, with no spare capacity.
    EXPECT_EQ(encoded->capacity(), encoded->size());
    EXPECT_EQ(decode_media_frame(*encoded), frame);
}

TEST(MediaFrame, LargestValidFrameRoundTripsAndOneMoreByteIsRefused) {
    MediaFrame largest = frame_of(256, max_payload_bytes);
    auto encoded = encode_media_frame(largest);
    ASSERT_TRUE(encoded);
    // 23 fixed bytes + 256 sender bytes + 2097152 payload bytes = 2097431, which is also
    // max_encoded_frame_bytes, since the reader test below reports one more as too large.
    EXPECT_EQ(encoded->size(), 2097431u);
    EXPECT_EQ(decode_media_frame(*encoded), largest);

    // A record of exactly the largest size passes the reader's length check.
    RecordReader reader;
    reader.feed(frame_record(*encoded));
    auto record = reader.next();
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->has_value());
    EXPECT_EQ(**record, *encoded);

    // Each frame breaks one rule: payload one byte over, sender 257 bytes, empty sender, kind 3,
    // and a UTF-8 lead byte with no continuation.
    EXPECT_FALSE(encode_media_frame(frame_of(256, max_payload_bytes + 1)));
    EXPECT_FALSE(encode_media_frame(frame_of(257, 1)));
    EXPECT_FALSE(encode_media_frame(frame_of(0, 1)));
    MediaFrame bad_kind = frame_of(1, 1);
    bad_kind.kind = static_cast<MediaKind>(3);
    EXPECT_FALSE(encode_media_frame(bad_kind));
    MediaFrame bad_utf8 = frame_of(1, 1);
    bad_utf8.sender = "\xC3";
    EXPECT_FALSE(encode_media_frame(bad_utf8));
}

TEST(MediaFrame, DecodeRejectsEveryMalformedBuffer) {
    Bytes good = raw(0, 3, "abc", 2, 2);
    ASSERT_TRUE(decode_media_frame(good));
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes big_payload = raw(0, 1, "a", max_payload_bytes + 1, 0);
    // The declared length is one over the limit and the buffer is long enough to hold it, so only
    // the limit can cause the refusal.
    big_payload.resize(frame_header_bytes + 1 + max_payload_bytes + 1, 0);

    struct Case {
        const char* name;
        Bytes bytes;
    };
    // good is 28 bytes: 19 up to the sender, 3 sender bytes, 4 length bytes, 2 payload bytes; cuts
    // at 18, 21, 24 and 27 fall inside each field in turn.
    const Case cases[] = {
        {"empty", {}},
        {"kind 3", raw(3, 3, "abc", 2, 2)},
        {"kind 255", raw(255, 3, "abc", 2, 2)},
        {"shorter than 19", Bytes(good.begin(), good.begin() + 18)},
        {"shorter than 19 + N", Bytes(good.begin(), good.begin() + 21)},
        {"sender length 0", raw(0, 0, "", 2, 2)},
        {"sender length 257", raw(0, 257, std::string(257, 'x'), 2, 2)},
        {"sender not UTF-8", raw(0, 2, "\xC3\x28", 2, 2)},
        {"overlong UTF-8", raw(0, 2, "\xC0\xAF", 2, 2)},
        {"surrogate in UTF-8", raw(0, 3, "\xED\xA0\x80", 2, 2)},
        {"shorter than 23 + N", Bytes(good.begin(), good.begin() + 24)},
        {"payload over the limit", big_payload},
        {"shorter than 23 + N + P", Bytes(good.begin(), good.end() - 1)},
        {"trailing byte", trailing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decode_media_frame(c.bytes));
        // The temporary buffer takes the owned overload, so both decode paths must refuse every
        // case.
        EXPECT_FALSE(decode_media_frame(Bytes(c.bytes)));
    }
}

TEST(MediaFrame, DecodingAnOwnedBufferKeepsItsMemoryForThePayload) {
    for (std::size_t payload : {std::size_t(0), std::size_t(1), max_payload_bytes}) {
        SCOPED_TRACE(payload);
        MediaFrame frame = frame_of(5, payload);
        Bytes encoded = *encode_media_frame(frame);
        const std::uint8_t* memory = encoded.data();
        auto decoded = decode_media_frame(std::move(encoded));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, frame);
        // An empty payload has no storage to compare.
        if (payload > 0) {
            // The payload vector keeps the moved buffer's allocation instead of copying into a new
            // one.
            EXPECT_EQ(decoded->payload.data(), memory);
        }
    }
}

TEST(RecordReader, SenderRecordIsThePrefixedEncoding) {
    MediaFrame frame = frame_of(3, 70000);
    auto record = encode_media_record(frame);
    ASSERT_TRUE(record);
    // One call gives the same bytes as framing an encoded frame, again with exact capacity, and
    // refuses the same invalid frames.
    EXPECT_EQ(*record, frame_record(*encode_media_frame(frame)));
    EXPECT_EQ(record->capacity(), record->size());
    EXPECT_FALSE(encode_media_record(frame_of(0, 1)));
}

TEST(MediaFrame, DecodedTimestampKeepsEveryMillisecond) {
    MediaFrame frame = frame_of(1, 0);
    frame.timestamp = MediaTimestamp(UINT64_MAX);
    auto decoded = decode_media_frame(*encode_media_frame(frame));
    ASSERT_TRUE(decoded);
    // UINT64_MAX = 18446744073709551615 ms must split into 18446744073709551 seconds and 615 ms,
    // so the full count survives encoding and decoding.
    EXPECT_EQ(decoded->timestamp.count(), UINT64_MAX);
    auto seconds = std::chrono::duration_cast<std::chrono::duration<std::uint64_t>>(decoded->timestamp);
    EXPECT_EQ(seconds.count(), UINT64_MAX / 1000);
    EXPECT_EQ((decoded->timestamp - seconds).count(), UINT64_MAX % 1000);
}

TEST(RecordReader, CutsRecordsFromPiecesAndSkipsEmptyOnes) {
    Bytes stream;
    // The empty record is framed like the others but never comes out of next.
    for (const Bytes& record : {Bytes{1, 2, 3}, Bytes{}, Bytes(70000, 5), Bytes{9}}) {
        Bytes framed = frame_record(record);
        stream.insert(stream.end(), framed.begin(), framed.end());
    }
    // Pieces of 1 and 3 bytes split the four-byte length prefix, 4096 splits the 70000-byte
    // record, and the last feeds everything at once.
    for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(4096), stream.size()}) {
        SCOPED_TRACE(piece);
        RecordReader reader;
        std::vector<Bytes> got;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            reader.feed(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
            // next gives a record, an empty optional when more bytes are needed, or an error; the
            // loop stops at the first non-record.
            for (auto next = reader.next(); next && next->has_value(); next = reader.next())
                got.push_back(**next);
        }
        EXPECT_EQ(got, (std::vector<Bytes>{{1, 2, 3}, Bytes(70000, 5), {9}}));
        EXPECT_EQ(reader.buffered(), 0u);
    }
}

TEST(RecordReader, HandsOverALargePartialRecordAndGoesOnWithTheNext) {
    Bytes large = frame_record(Bytes(70000, 5));
    Bytes next = frame_record(Bytes{9});
    RecordReader reader;
    // The first 1000 bytes are the 4-byte prefix and 996 payload bytes, so 69004 are missing and a
    // request for 69005 is refused.
    reader.feed(std::span(large).first(1000));
    EXPECT_FALSE(reader.take_partial(70000 - 996 + 1));  // less is missing than asked
    auto partial = reader.take_partial(1000);
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->head, Bytes(996, 5));
    EXPECT_EQ(partial->missing, 70000u - 996);
    // The head has left the reader, so the caller must supply the missing bytes itself before the
    // reader sees the next record.
    EXPECT_EQ(reader.buffered(), 0u);

    // The caller completed that record; the stream goes on after it.
    reader.feed(next);
    EXPECT_FALSE(reader.take_partial(0));  // a complete record waits
    auto record = reader.next();
    ASSERT_TRUE(record && record->has_value());
    EXPECT_EQ(**record, Bytes{9});
}

TEST(RecordReader, OversizedLengthEndsTheStreamForGood) {
    RecordReader reader;
    reader.feed(frame_record(Bytes{7}));
    const std::uint32_t too_large = max_encoded_frame_bytes + 1;
    reader.feed(Bytes{std::uint8_t(too_large), std::uint8_t(too_large >> 8), std::uint8_t(too_large >> 16),
                      std::uint8_t(too_large >> 24)});
    reader.feed(frame_record(Bytes{8}));

    auto first = reader.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(**first, Bytes{7});
    auto second = reader.next();
    ASSERT_FALSE(second);
    // The bad length is one over max_encoded_frame_bytes; the record {8} fed after it is never
    // delivered.
    EXPECT_EQ(second.error().message, "media frame too large: 2097432");
    reader.feed(frame_record(Bytes{9}));
    // The error persists, and bytes fed later are not read.
    EXPECT_FALSE(reader.next());
}

}  // namespace
}  // namespace chat
