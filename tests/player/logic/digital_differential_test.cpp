// Incremental propagation against a full re-evaluation on seeded random acyclic logics.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "player/logic/change_source.h"
#include "player/logic/digital_engine.h"

namespace sonnarius::logic {
namespace {

// Not uses only left, the binary kinds use both children, and property counts only for a Leaf.
struct Node {
    enum Kind { Leaf, Not, And, Or, Xor } kind = Leaf;
    int property = 0;  // logical property number, for leaves
    std::unique_ptr<Node> left, right;
};

// Numbers below inputCount are inputs and the rest are calculated. Expected values and tags in the
// test go by logical number, so each engine call must go through engineIndex.
struct RandomLogic {
    int inputCount = 0;
    int count = 0;
    std::vector<std::unique_ptr<Node>> trees;  // per logical property; null for inputs
    std::vector<std::uint32_t> engineIndex;    // logical number -> engine index
    std::vector<bool> initial;
};

// Draws a tree whose leaves name properties in 0..below-1, so below must be positive. A branch
// ends early one time in three, and always at depth 0. The children are drawn in separate
// statements, which fixes the order of the draws and keeps a seed repeatable.
std::unique_ptr<Node> randomTree(std::mt19937_64& rng, int below, int depth) {
    auto node = std::make_unique<Node>();
    if (depth == 0 || rng() % 3 == 0) {
        node->property = static_cast<int>(rng() % static_cast<unsigned>(below));
        return node;
    }
    const int pick = static_cast<int>(rng() % 4);
    if (pick == 0) {
        node->kind = Node::Not;
        node->left = randomTree(rng, below, depth - 1);
    } else {
        // Pick 0 was Not, so 1, 2 and 3 are left for And, Or and Xor.
        node->kind = pick == 1 ? Node::And : pick == 2 ? Node::Or : Node::Xor;
        node->left = randomTree(rng, below, depth - 1);
        node->right = randomTree(rng, below, depth - 1);
    }
    return node;
}

// Property 12 becomes "e12.p".
std::string pathOf(int property) { return std::string("e").append(std::to_string(property)).append(".p"); }

// Binary nodes always get parentheses, so the engine's precedence cannot regroup the tree. Not
// needs none of its own, as its operand is a path, another Not or already in parentheses: Not over
// And gives "!(e1.p && e2.p)".
std::string render(const Node& n) {
    switch (n.kind) {
        case Node::Leaf: return pathOf(n.property);
        case Node::Not: return std::string("!").append(render(*n.left));
        case Node::And:
            return std::string("(").append(render(*n.left)).append(" && ").append(render(*n.right)).append(")");
        case Node::Or:
            return std::string("(").append(render(*n.left)).append(" || ").append(render(*n.right)).append(")");
        case Node::Xor:
            return std::string("(").append(render(*n.left)).append(" ^ ").append(render(*n.right)).append(")");
    }
    return {};
}

// Works on the tree itself and shares no code with the engine, which is what makes it a fair
// reference.
bool evaluate(const Node& n, const std::vector<bool>& values) {
    switch (n.kind) {
        case Node::Leaf: return values[n.property];
        case Node::Not: return !evaluate(*n.left, values);
        case Node::And: return evaluate(*n.left, values) && evaluate(*n.right, values);
        case Node::Or: return evaluate(*n.left, values) || evaluate(*n.right, values);
        case Node::Xor: return evaluate(*n.left, values) != evaluate(*n.right, values);
    }
    return false;
}

// Logical property k may read only properties below k, so the logic is acyclic; the engine sees
// them in shuffled order, so calculated properties also read properties added after them.
RandomLogic makeLogic(std::mt19937_64& rng, DigitalEngine& engine) {
    // Gives 20 to 79 inputs and 150 to 349 calculated properties. At least 20 inputs means
    // randomTree is never called with an empty range.
    RandomLogic logic;
    logic.inputCount = 20 + static_cast<int>(rng() % 60);
    logic.count = logic.inputCount + 150 + static_cast<int>(rng() % 200);
    logic.trees.resize(logic.count);
    logic.initial.resize(logic.count);
    for (int k = 0; k < logic.count; ++k) {
        if (k >= logic.inputCount)
            logic.trees[k] = randomTree(rng, k, 1 + static_cast<int>(rng() % 5));
        else
            logic.initial[k] = rng() % 2 == 0;
    }
    std::vector<int> addOrder(logic.count);
    for (int k = 0; k < logic.count; ++k) addOrder[k] = k;
    std::shuffle(addOrder.begin(), addOrder.end(), rng);
    // Brings the inputs to the front while both groups keep their shuffled order.
    std::stable_partition(addOrder.begin(), addOrder.end(), [&](int k) { return k < logic.inputCount; });
    logic.engineIndex.resize(logic.count);
    for (int k : addOrder)
        logic.engineIndex[k] = k < logic.inputCount ? engine.addInput(pathOf(k), logic.initial[k])
                                                    : engine.addCalculated(pathOf(k), render(*logic.trees[k]));
    return logic;
}

// One ascending pass is enough, since a tree reads only lower numbers, which are already up to
// date. Old calculated values passed in are overwritten before they are read.
std::vector<bool> fullEvaluation(const RandomLogic& logic, std::vector<bool> values) {
    for (int k = logic.inputCount; k < logic.count; ++k) values[k] = evaluate(*logic.trees[k], values);
    return values;
}

// Keeps a plain model beside the engine: expected values, the tag of each property's last net
// change, and what the open batch has touched. After each random list the model is recomputed in
// full and compared with the engine.
TEST(DigitalEngineDifferential, IncrementalPropagationEqualsFullEvaluation) {
    for (std::uint64_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 rng(seed);
        DigitalEngine engine;
        const RandomLogic logic = makeLogic(rng, engine);
        std::vector<Diagnostic> diagnostics;
        ASSERT_TRUE(engine.compile(diagnostics)) << diagnostics[0].message;

        std::vector<bool> expected = fullEvaluation(logic, logic.initial);
        // The engine is built and compiled outside any tag scope, so all tags begin at 0.
        std::vector<std::uint8_t> expectedTags(logic.count, 0);
        std::vector<bool> batchStart;
        // Held as engine indices in a sorted set, because the engine's batch list is compared in
        // ascending order without repeats.
        std::set<std::uint32_t> batchTouched;
        bool batchOpen = false;

        // Looks at every property, not just those the list could reach, so a stray change shows
        // too.
        const auto check = [&] {
            for (int k = 0; k < logic.count; ++k) {
                ASSERT_EQ(engine.value(logic.engineIndex[k]), expected[k]) << pathOf(k);
                ASSERT_EQ(engine.changeSource(logic.engineIndex[k]), expectedTags[k]) << pathOf(k);
            }
        };
        check();

        for (int step = 0; step < 200; ++step) {
            if (!batchOpen && rng() % 4 == 0) {
                engine.beginBatch();
                batchOpen = true;
                // The snapshot is what net changes are measured from when the batch is checked
                // below.
                batchStart = expected;
                batchTouched.clear();
            }
            std::vector<DigitalAssignment> list;
            std::vector<int> logical;
            const int size = 1 + static_cast<int>(rng() % 6);
            for (int i = 0; i < size; ++i) {
                // Few distinct inputs per list, so repeats and set-and-back happen often.
                const int k = static_cast<int>(rng() % static_cast<unsigned>(logic.inputCount));
                list.push_back({logic.engineIndex[k], rng() % 2 == 0});
                logical.push_back(k);
            }
            const auto tag = static_cast<std::uint8_t>(rng() % 256);
            // Stays in force to the end of this step, so it covers the refused list as well as the
            // accepted one.
            ScopedChangeSource scope(tag);

            if (rng() % 20 == 0) {
                // A list naming a calculated property is refused whole.
                const int k = logic.inputCount + static_cast<int>(rng() % (logic.count - logic.inputCount));
                // The bad entry comes last, so the valid ones before it would show in check() if
                // they had been applied. The model is left alone and an open batch stays open.
                list.push_back({logic.engineIndex[k], true});
                ASSERT_FALSE(engine.applyInputs(list));
                check();
                continue;
            }

            std::vector<bool> before = expected;
            std::vector<bool> inputs = expected;
            for (std::size_t i = 0; i < list.size(); ++i) {
                const int k = logical[i];
                // Compares with the running value, not the one at the start of the step. An input
                // that is false and gets true, then false, counts as touched though it ends
                // unchanged.
                if (inputs[k] != list[i].value) {
                    inputs[k] = list[i].value;
                    batchTouched.insert(logic.engineIndex[k]);
                }
            }
            expected = fullEvaluation(logic, inputs);
            // Tags follow the net result of the whole list, so an input set and put back keeps its
            // old tag. Calculated properties join the batch only here.
            for (int k = 0; k < logic.count; ++k) {
                if (expected[k] == before[k]) continue;
                expectedTags[k] = tag;
                batchTouched.insert(logic.engineIndex[k]);
            }
            ASSERT_TRUE(engine.applyInputs(list));
            check();

            if (batchOpen) {
                const auto listed = engine.batchChanges();
                ASSERT_EQ(listed, std::vector<std::uint32_t>(batchTouched.begin(), batchTouched.end()));
                // A property that changed in one step and returned in a later one stays listed,
                // but its value equals its old value again. Filtering those out must leave exactly
                // the net changes since the batch began.
                std::vector<std::uint32_t> reported, net;
                for (std::uint32_t index : listed)
                    if (engine.value(index) != engine.batchOldValue(index)) reported.push_back(index);
                for (int k = 0; k < logic.count; ++k)
                    if (expected[k] != batchStart[k]) net.push_back(logic.engineIndex[k]);
                // Collected in logical order, while the engine's list runs by engine index.
                std::sort(net.begin(), net.end());
                ASSERT_EQ(reported, net);
                if (rng() % 3 == 0) {
                    engine.setBatchActive(false);
                    batchOpen = false;
                }
            }
        }
    }
}

}  // namespace
}  // namespace sonnarius::logic
