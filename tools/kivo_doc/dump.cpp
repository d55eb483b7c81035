// kivo-doc dump FILE: the document as JSON.

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/crdt/file.h"
#include "tools/kivo_doc/command.h"

namespace kivo_doc {
namespace {

using nlohmann::json;

// Plain JSON where it keeps the kind (strings, signed integers, booleans,
// null, finite floats); a one-key object naming the kind otherwise.
json scalar_json(const crdt::Scalar& s) {
    // std::visit picks one branch per kind of scalar at compile time. The final else takes every
    // kind not named above and reads it as a sequence of bytes.
    return std::visit(
        [](const auto& x) -> json {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, crdt::Null>)
                return nullptr;
            else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                               std::is_same_v<T, std::string>)
                return x;
            else if constexpr (std::is_same_v<T, std::uint64_t>)
                return json{{"uint", x}};
            else if constexpr (std::is_same_v<T, double>) {
                // A finite double with a fraction, such as 2.5, stays a plain JSON number. A whole
                // value such as 3.0 would read back as an integer, so it is wrapped as {"float":
                // 3.0}. NaN and the infinities, which JSON cannot hold, become the strings "nan",
                // "inf" and "-inf".
                if (std::isfinite(x) && x != std::trunc(x)) return x;
                return json{{"float", std::isnan(x)   ? json("nan")
                                      : std::isinf(x) ? json(x > 0 ? "inf" : "-inf")
                                                      : json(x)}};
            } else if constexpr (std::is_same_v<T, crdt::Counter>)
                return json{{"counter", x.value}};
            else if constexpr (std::is_same_v<T, crdt::Timestamp>)
                return json{{"timestamp", x.millis}};
            else {
                static const char* digits = "0123456789abcdef";
                std::string hex;
                for (auto b : x) {
                    // Each byte becomes two lowercase hex digits, high nibble first, so 0x3c gives
                    // "3c".
                    hex.push_back(digits[b >> 4]);
                    hex.push_back(digits[b & 15]);
                }
                return json{{"bytes", hex}};
            }
        },
        s);
}

// Declared ahead because object_json and value_json call each other.
json object_json(const crdt::Document& doc, const crdt::ObjId& obj, int depth);

json value_json(const crdt::Document& doc, const crdt::Value& v, int depth) {
    // Only a nested object deepens the recursion; a scalar ends it.
    return v.is_object() ? object_json(doc, v.id, depth + 1) : scalar_json(v.scalar);
}

json object_json(const crdt::Document& doc, const crdt::ObjId& obj, int depth) {
    // Past 200 levels an error object replaces the whole subtree, which bounds the recursion on a
    // very deeply nested document.
    if (depth > 200) return json{{"error", "nested too deeply"}};
    auto type = doc.object_type(obj);
    // An id whose type cannot be found is shown as null.
    if (!type) return nullptr;
    if (*type == crdt::ObjType::Text) return doc.text(obj).value_or("");
    if (*type == crdt::ObjType::List) {
        json out = json::array();
        // A failed lookup gives an empty list rather than an error, and the same holds for the
        // keys below.
        auto values = doc.values(obj).value_or(std::vector<crdt::Value>{});
        for (const auto& v : values) out.push_back(value_json(doc, v, depth));
        return out;
    }
    json out = json::object();
    auto keys = doc.keys(obj).value_or(std::vector<std::string>{});
    for (const auto& k : keys) {
        auto v = doc.get(obj, k);
        // A key is left out when the lookup fails or finds no value.
        if (v && *v) out[k] = value_json(doc, **v, depth);
    }
    return out;
}

int run(const std::vector<std::string_view>& args) {
    if (args.size() != 1) return failure("usage: kivo-doc dump FILE");
    auto doc = crdt::read_document_file(std::string(args[0]));
    if (!doc) return failure(doc.error().message);
    // Keys that are not UTF-8 are written with replacement characters.
    auto text = object_json(*doc, crdt::ObjId::root(), 0).dump(2, ' ', false, json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
    return 0;
}

const Register reg{{"dump", "dump FILE", "print the document as JSON", run}};

}  // namespace
}  // namespace kivo_doc
