#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ZRCore/ZRObject.h"

namespace {

struct Observer : ZRObject {
    explicit Observer(std::string name = {}) : name(std::move(name)) {}
    std::string name;
    std::vector<std::string>* calls = nullptr;
    std::function<void(Observer&)> onCall;

    void call() {
        if (calls) {
            calls->push_back(name);
        }
        if (onCall) {
            onCall(*this);
        }
    }
};

// Two observer interfaces, as the progress manager's lists have them; one
// class conforms to both and is still one object.
struct QueueStateObserver : virtual ZRObject {
    virtual void queueDidChange() = 0;
};
struct LinkProcessingObserver : virtual ZRObject {
    virtual void linkProcessingDidBegin() = 0;
};
struct Popover : QueueStateObserver, LinkProcessingObserver {
    int calls = 0;
    void queueDidChange() override { ++calls; }
    void linkProcessingDidBegin() override { ++calls; }
};

}  // namespace

TEST(ZRWeakReferenceTest, ReadsNullOnceTheObjectIsGoneInEveryCopy) {
    auto object = std::make_unique<Observer>();
    ZRWeakReference<Observer> reference(object.get());
    ZRWeakReference<Observer> copy = reference;
    ZRWeakReference<Observer> moved = std::move(ZRWeakReference<Observer>(copy));
    ZRWeakReference<Observer> assigned;
    assigned = reference;
    for (const auto* each : {&reference, &copy, &moved, &assigned}) {
        EXPECT_EQ(each->get(), object.get());
    }
    object.reset();
    for (const auto* each : {&reference, &copy, &moved, &assigned}) {
        EXPECT_EQ(each->get(), nullptr);
        EXPECT_FALSE(*each);
    }
    EXPECT_EQ(ZRWeakReference<Observer>().get(), nullptr);
    EXPECT_EQ(ZRWeakReference<Observer>(nullptr).get(), nullptr);
}

TEST(ZRWeakReferenceTest, ACopiedObjectIsANewObject) {
    Observer original("original");
    ZRWeakReference<Observer> toOriginal(&original);
    ZRWeakReference<Observer> toCopy;
    {
        Observer copy(original);
        toCopy = ZRWeakReference<Observer>(&copy);
        Observer moved(std::move(copy));
        ZRWeakReference<Observer> toMoved(&moved);
        Observer assigned;
        ZRWeakReference<Observer> toAssigned(&assigned);
        assigned = original;
        assigned = std::move(moved);
        EXPECT_EQ(toAssigned.get(), &assigned) << "assignment keeps the target's references";
        EXPECT_EQ(toMoved.get(), &moved);
        EXPECT_EQ(toCopy.get(), &copy);
    }
    EXPECT_EQ(toCopy.get(), nullptr);
    EXPECT_EQ(toOriginal.get(), &original) << "destroying copies leaves the original's references";
}

TEST(ZRWeakReferenceTest, ANewObjectAtADeadOnesAddressIsNotTheSame) {
    alignas(Observer) unsigned char storage[sizeof(Observer)];
    auto* first = new (storage) Observer("first");
    ZRWeakReference<Observer> reference(first);
    ZRWeakArray<Observer> list;
    list.append(first);
    first->~Observer();

    auto* second = new (storage) Observer("second");
    ASSERT_EQ(static_cast<void*>(first), static_cast<void*>(second));
    EXPECT_EQ(reference.get(), nullptr);
    EXPECT_FALSE(reference.refersTo(second));
    EXPECT_FALSE(list.index(second));
    EXPECT_EQ(list.count(), 0u);
    EXPECT_FALSE(list.remove(second));
    second->~Observer();
}

TEST(ZRWeakReferenceTest, ADestructorCanClearItsReferencesFirst) {
    struct Careful : ZRObject {
        ZRWeakReference<Careful>* watched = nullptr;
        bool* result = nullptr;
        ~Careful() override {
            clearWeakReferences();
            result[0] = watched->get() == nullptr;
            result[1] = ZRWeakReference<Careful>(this).get() == nullptr;
        }
    };
    bool result[2] = {false, false};
    auto* object = new Careful;
    ZRWeakReference<Careful> reference(object);
    object->watched = &reference;
    object->result = result;
    delete object;
    EXPECT_TRUE(result[0]);
    EXPECT_TRUE(result[1]) << "a reference made after the clearing reads null as well";
}

TEST(ZRWeakReferenceTest, WorksThroughVirtualObserverBases) {
    auto popover = std::make_unique<Popover>();
    ZRWeakArray<QueueStateObserver> queueObservers;
    ZRWeakArray<LinkProcessingObserver> linkObservers;
    queueObservers.append(popover.get());
    linkObservers.append(popover.get());
    queueObservers.forEach([](QueueStateObserver& observer) { observer.queueDidChange(); });
    linkObservers.forEach([](LinkProcessingObserver& observer) { observer.linkProcessingDidBegin(); });
    EXPECT_EQ(popover->calls, 2);
    popover.reset();
    EXPECT_EQ(queueObservers.count(), 0u);
    EXPECT_EQ(linkObservers.count(), 0u);
}

TEST(ZRWeakReferenceTest, OtherThreadsReadAndCopyWhileTheObjectDies) {
    // Readers never touch the object; they only see it turn null, and the
    // shared bookkeeping outlives it.
    auto* object = new Observer;
    ZRWeakReference<Observer> reference(object);
    std::atomic<int> readersStarted{0};
    std::atomic<bool> sawNullEverywhere{true};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            ++readersStarted;
            for (;;) {
                ZRWeakReference<Observer> copy = reference;
                ZRWeakReference<Observer> fresh;
                fresh = copy;
                if (!copy.get()) {
                    sawNullEverywhere = sawNullEverywhere && !fresh.get() && !reference.get();
                    return;
                }
            }
        });
    }
    while (readersStarted < 4) {
        std::this_thread::yield();
    }
    delete object;
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_TRUE(sawNullEverywhere);
}

TEST(ZRWeakArrayTest, KeepsOrderAndDropsDeadObjects) {
    auto a = std::make_unique<Observer>("a");
    auto b = std::make_unique<Observer>("b");
    auto c = std::make_unique<Observer>("c");
    ZRWeakArray<Observer> list;
    list.append(a.get());
    list.append(b.get());
    list.append(nullptr);
    list.append(c.get());
    EXPECT_EQ(list.allValues(), (std::vector<Observer*>{a.get(), b.get(), c.get()}));

    b.reset();
    EXPECT_EQ(list.count(), 2u);
    EXPECT_EQ(list.allValues(), (std::vector<Observer*>{a.get(), c.get()}));
    EXPECT_EQ(list.index(c.get()), 1u) << "indexes count live values";

    auto d = std::make_unique<Observer>("d");
    list.append(d.get());
    EXPECT_EQ(list.allValues(), (std::vector<Observer*>{a.get(), c.get(), d.get()}));
    a.reset();
    c.reset();
    d.reset();
    EXPECT_TRUE(list.isEmpty());
    EXPECT_TRUE(list.allValues().empty());
}

TEST(ZRWeakArrayTest, DuplicatesAreKeptUnlessAskedOtherwise) {
    // A per-download list calls an observer added twice twice; the other
    // lists add only what index(of) does not find.
    Observer a("a"), b("b");
    ZRWeakArray<Observer> list;
    list.append(&a);
    list.append(&b);
    list.append(&a);
    EXPECT_EQ(list.count(), 3u);
    EXPECT_EQ(list.index(&a), 0u);

    EXPECT_TRUE(list.remove(&a));
    EXPECT_EQ(list.allValues(), (std::vector<Observer*>{&b, &a})) << "the first occurrence goes";
    EXPECT_TRUE(list.remove(&a));
    EXPECT_FALSE(list.remove(&a));
    EXPECT_FALSE(list.index(&a));
    EXPECT_FALSE(list.contains(&a));

    EXPECT_TRUE(list.appendIfAbsent(&a));
    EXPECT_FALSE(list.appendIfAbsent(&a));
    EXPECT_FALSE(list.appendIfAbsent(nullptr));
    EXPECT_EQ(list.allValues(), (std::vector<Observer*>{&b, &a}));
    EXPECT_FALSE(list.index(nullptr));
    list.removeAll();
    EXPECT_TRUE(list.isEmpty());
}

TEST(ZRWeakArrayTest, CopiesAreIndependentLists) {
    Observer a("a"), b("b");
    ZRWeakArray<Observer> list;
    list.append(&a);
    ZRWeakArray<Observer> copy = list;
    copy.append(&b);
    list.remove(&a);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(copy.allValues(), (std::vector<Observer*>{&a, &b}));
}

TEST(ZRWeakArrayTest, ForEachSurvivesChangesMadeByTheCalls) {
    std::vector<std::string> calls;
    auto first = std::make_unique<Observer>("first");
    auto second = std::make_unique<Observer>("second");
    auto third = std::make_unique<Observer>("third");
    auto fourth = std::make_unique<Observer>("fourth");
    auto added = std::make_unique<Observer>("added");
    ZRWeakArray<Observer> list;
    for (auto* each : {first.get(), second.get(), third.get(), fourth.get()}) {
        each->calls = &calls;
        list.append(each);
    }
    added->calls = &calls;
    // The first destroys the third, the second removes itself and the
    // fourth and adds another.
    first->onCall = [&](Observer&) { third.reset(); };
    second->onCall = [&](Observer& self) {
        list.remove(&self);
        list.remove(fourth.get());
        list.append(added.get());
    };
    list.forEach([](Observer& observer) { observer.call(); });
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "fourth"}))
        << "the destroyed one is skipped; removals and additions count from the next round";

    calls.clear();
    first->onCall = nullptr;
    list.forEach([](Observer& observer) { observer.call(); });
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "added"}));
}
