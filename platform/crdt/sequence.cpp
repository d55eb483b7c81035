#include "platform/crdt/sequence.h"

namespace crdt {

std::pair<SeqNode*, std::uint32_t> Sequence::find_visible(std::uint64_t index) const {
    SeqNode* n = m_root;
    while (n) {
        auto l = sub(n->left);
        if (index < l) {
            n = n->left;
            continue;
        }
        index -= l;
        if (index < n->visible()) return {n, static_cast<std::uint32_t>(index)};
        index -= n->visible();
        n = n->right;
    }
    return {nullptr, 0};
}

void Sequence::index_node(SeqNode* node) {
    if (m_index) (*m_index)[{node->actor, node->counter}] = node;
}

std::pair<SeqNode*, std::uint32_t> Sequence::find_id(std::uint32_t actor, std::uint64_t counter) {
    // A few runs are found faster by looking at each than through an index.
    if (!m_index && m_nodes.size() <= 8) {
        for (auto& n : m_nodes)
            if (n->actor == actor && counter >= n->counter && counter < n->counter + n->count)
                return {n.get(), static_cast<std::uint32_t>(counter - n->counter)};
        return {nullptr, 0};
    }
    if (!m_index) {
        m_index = std::make_unique<std::map<std::pair<std::uint32_t, std::uint64_t>, SeqNode*>>();
        for (auto& n : m_nodes) (*m_index)[{n->actor, n->counter}] = n.get();
    }
    auto it = m_index->upper_bound({actor, counter});
    if (it == m_index->begin()) return {nullptr, 0};
    --it;
    SeqNode* n = it->second;
    if (n->actor != actor || counter >= n->counter + n->count) return {nullptr, 0};
    return {n, static_cast<std::uint32_t>(counter - n->counter)};
}

std::uint64_t Sequence::visible_before(const SeqNode* node) const {
    std::uint64_t before = sub(node->left);
    for (const SeqNode* n = node; n->parent; n = n->parent)
        if (n == n->parent->right) before += sub(n->parent->left) + n->parent->visible();
    return before;
}

std::string_view Sequence::text() const {
    if (!m_root || m_root->subtree == 0) return {};
    if (m_root->visible() == m_root->subtree) return m_root->text;
    if (!m_joined) {
        auto joined = std::make_unique<std::string>();
        for (SeqNode* n = first(); n; n = next(n))
            if (!n->deleted) joined->append(n->text);
        m_joined = std::move(joined);
    }
    return *m_joined;
}

SeqNode* Sequence::first() const {
    SeqNode* n = m_root;
    while (n && n->left) n = n->left;
    return n;
}

SeqNode* Sequence::next(const SeqNode* node) {
    if (node->right) {
        SeqNode* n = node->right;
        while (n->left) n = n->left;
        return n;
    }
    while (node->parent && node == node->parent->right) node = node->parent;
    return node->parent;
}

SeqNode* Sequence::make_node(std::uint32_t actor, std::uint64_t counter) {
    SeqNode& n = *m_nodes.emplace_back(std::make_unique<SeqNode>());
    n.actor = actor;
    n.counter = counter;
    // xorshift: deterministic shapes make runs reproducible.
    m_rng ^= m_rng << 13;
    m_rng ^= m_rng >> 17;
    m_rng ^= m_rng << 5;
    n.priority = m_rng;
    return &n;
}

std::size_t Sequence::byte_offset(const SeqNode* node, std::uint32_t char_offset) {
    std::size_t i = 0;
    const std::string& s = node->text;
    while (char_offset > 0 && i < s.size()) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        --char_offset;
    }
    return i;
}

SeqNode* Sequence::split(SeqNode* node, std::uint32_t offset) {
    SeqNode* tail = make_node(node->actor, node->counter + offset);
    tail->deleted = node->deleted;
    tail->count = node->count - offset;
    if (m_text) {
        auto b = byte_offset(node, offset);
        tail->text = node->text.substr(b);
        node->text.resize(b);
    } else {
        tail->items.assign(std::make_move_iterator(node->items.begin() + offset),
                           std::make_move_iterator(node->items.end()));
        node->items.resize(offset);
    }
    std::int64_t moved = node->deleted ? 0 : static_cast<std::int64_t>(tail->count);
    node->count = offset;
    add_up(node, -moved);
    insert_after(node, tail);
    return tail;
}

void Sequence::adopt(const std::vector<SeqNode*>& order) {
    m_joined.reset();
    // A Cartesian tree by priority, built along the order with a stack
    // holding its right spine. A node leaves the stack only once both of its
    // subtrees are final, so its count is taken then.
    auto finish = [](SeqNode* n) { n->subtree = sub(n->left) + sub(n->right) + n->visible(); };
    std::vector<SeqNode*> spine;
    for (SeqNode* n : order) {
        n->left = n->right = n->parent = nullptr;
        SeqNode* last = nullptr;
        while (!spine.empty() && spine.back()->priority < n->priority) {
            last = spine.back();
            spine.pop_back();
            finish(last);
        }
        n->left = last;
        if (last) last->parent = n;
        if (!spine.empty()) {
            spine.back()->right = n;
            n->parent = spine.back();
        }
        spine.push_back(n);
    }
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) finish(*it);
    m_root = spine.empty() ? nullptr : spine.front();
    if (m_index) {
        m_index.reset();
    }
}

void Sequence::insert_after(SeqNode* after, SeqNode* node) {
    m_joined.reset();
    node->left = node->right = nullptr;
    node->subtree = node->visible();
    index_node(node);
    if (!m_root) {
        m_root = node;
        node->parent = nullptr;
        return;
    }
    SeqNode* p;
    if (!after) {
        p = m_root;
        while (p->left) p = p->left;
        p->left = node;
    } else if (!after->right) {
        p = after;
        p->right = node;
    } else {
        p = after->right;
        while (p->left) p = p->left;
        p->left = node;
    }
    node->parent = p;
    add_up(p, static_cast<std::int64_t>(node->visible()));
    while (node->parent && node->priority > node->parent->priority) rotate_up(node);
}

void Sequence::extend(SeqNode* node, std::string_view text, std::uint32_t chars) {
    m_joined.reset();
    node->text.append(text);
    node->count += chars;
    if (!node->deleted) add_up(node, chars);
}

void Sequence::extend(SeqNode* node, ListItem item) {
    m_joined.reset();
    node->items.push_back(std::move(item));
    node->count += 1;
    if (!node->deleted) add_up(node, 1);
}

void Sequence::set_deleted(SeqNode* node) {
    m_joined.reset();
    if (node->deleted) return;
    node->deleted = true;
    if (m_text) std::string().swap(node->text);
    add_up(node, -static_cast<std::int64_t>(node->count));
}

void Sequence::add_up(SeqNode* from, std::int64_t delta) {
    if (delta == 0) return;
    for (SeqNode* n = from; n; n = n->parent) n->subtree = static_cast<std::uint64_t>(static_cast<std::int64_t>(n->subtree) + delta);
}

void Sequence::rotate_up(SeqNode* x) {
    SeqNode* p = x->parent;
    SeqNode* g = p->parent;
    if (x == p->left) {
        p->left = x->right;
        if (x->right) x->right->parent = p;
        x->right = p;
    } else {
        p->right = x->left;
        if (x->left) x->left->parent = p;
        x->left = p;
    }
    p->parent = x;
    x->parent = g;
    if (!g) m_root = x;
    else if (g->left == p) g->left = x;
    else g->right = x;
    p->subtree = sub(p->left) + sub(p->right) + p->visible();
    x->subtree = sub(x->left) + sub(x->right) + x->visible();
}

}  // namespace crdt
