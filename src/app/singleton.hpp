#pragma once
// Single-instance scene component base: the first instance of T to wake becomes T's Instance and is
// kept across scene loads; any later instance that wakes while that one lives destroys its whole object
// at once. Instance is null before the first wake and again once that object is destroyed (it is held
// as a weak handle, so a World torn down in a test leaves no dangling pointer). Main thread only.
//
// Derived classes that override Awake must call Singleton<T>::Awake() first and stop when
// isDuplicate() is true.
#include "platform/engine/object.hpp"

template <class T>
class Singleton : public engine::Component {
public:
    // The live instance, or null.
    static T* Instance() { return instance_.get(); }
    // Replaces the instance (null clears it); the object is not kept across loads by this.
    static void SetInstance(T* instance) { instance_ = instance; }

    void Awake() override {
        if (instance_.get() != nullptr && instance_.get() != this) {
            duplicate_ = true;
            engine::Object::Destroy(gameObject());
            return;
        }
        instance_ = static_cast<T*>(this);
        engine::Object::DontDestroyOnLoad(gameObject());
    }

    // True when this instance found a live one at wake and destroyed its own object.
    bool isDuplicate() const { return duplicate_; }

protected:
    Singleton() = default;

private:
    static inline engine::Ref<T> instance_;
    bool duplicate_ = false;
};
