#pragma once
// Generic One Euro filters over small value types: `OneEuroFilter<T>` (guarded scalar filter per
// component, retunable) and `Orvat::OneEuroFilter<T>` (plain scalar filter per component, no retune),
// for T = Vector2, Vector3, Vector4 (2, 3, 4 components) and Quaternion (x, y, z, w). Component i of the
// value always goes to component filter i. Any other T does not compile.
//
// Quaternions: before filtering, the input is negated when it lies in the other hemisphere from the
// previous output (the component filters' last outputs), so q and -q do not make the components jump.
// The output is not normalised; callers that need a unit quaternion normalise it.
//
// currValue and prevValue start all-zero (a zero quaternion (0, 0, 0, 0), not the identity). Timestamps
// as in one_euro_filter.hpp; -1 keeps each component filter at its constructed frequency. No reset:
// owners build a new filter. No step allocates.
#include <array>
#include <cstddef>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "filters/one_euro_filter.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace filters_detail {

template <class T>
struct GenericTraits;  // undefined: T is not a supported type

template <>
struct GenericTraits<engine::Vector2> {
    static constexpr int kComponents = 2;
    static constexpr const char* kName = "Vector2";
    static engine::Vector2 Zero() { return {0.0f, 0.0f}; }
};
template <>
struct GenericTraits<engine::Vector3> {
    static constexpr int kComponents = 3;
    static constexpr const char* kName = "Vector3";
    static engine::Vector3 Zero() { return {0.0f, 0.0f, 0.0f}; }
};
template <>
struct GenericTraits<engine::Vector4> {
    static constexpr int kComponents = 4;
    static constexpr const char* kName = "Vector4";
    static engine::Vector4 Zero() { return {0.0f, 0.0f, 0.0f, 0.0f}; }
};
template <>
struct GenericTraits<engine::Quaternion> {
    static constexpr int kComponents = 4;
    static constexpr const char* kName = "Quaternion";
    static engine::Quaternion Zero() { return {0.0f, 0.0f, 0.0f, 0.0f}; }
};

template <class U>
std::string TypeNameOf() {
    if constexpr (requires { GenericTraits<U>::kName; }) {
        return GenericTraits<U>::kName;
    } else if constexpr (std::is_same_v<U, float>) {
        return "float";
    } else {
        return typeid(U).name();
    }
}

// Shared body of both generic filters; Scalar is the component filter type.
template <class T, class Scalar>
class GenericOneEuro {
public:
    static constexpr int kComponents = GenericTraits<T>::kComponents;

    // The four parameters are stored as given and every component filter is built with them (with the
    // scalar filter's refusals).
    GenericOneEuro(float freq, float mincutoff, float beta, float dcutoff)
        : freq_(freq),
          mincutoff_(mincutoff),
          beta_(beta),
          dcutoff_(dcutoff),
          oneEuroFilters_(MakeComponents(freq, mincutoff, beta, dcutoff, std::make_index_sequence<kComponents>{})) {}

    // One step; prevValue := currValue, currValue := the output.
    T Filter(const T& value, float timestamp) {
        prevValue_ = currValue_;
        T input = value;
        if constexpr (std::is_same_v<T, engine::Quaternion>) {
            const engine::Vector4 previous(oneEuroFilters_[0].currValue(), oneEuroFilters_[1].currValue(),
                                           oneEuroFilters_[2].currValue(), oneEuroFilters_[3].currValue());
            const engine::Vector4 np = previous.normalized();
            const engine::Vector4 nv = engine::Vector4(input.x, input.y, input.z, input.w).normalized();
            // Squared distance above 2 between unit 4-vectors means a negative dot product.
            if ((np - nv).sqrMagnitude() > 2.0f) input = -input;
        }
        T out = input;
        for (int i = 0; i < kComponents; ++i) out[i] = oneEuroFilters_[i].Filter(input[i], timestamp);
        currValue_ = out;
        return out;
    }

    // A value of another type: logs "WARNING! <U> when <T> is expected!\nReturning previous filtered value"
    // and returns currValue (prevValue := currValue first, as in every step).
    template <class U>
        requires(!std::is_same_v<U, T>)
    T Filter(const U& value, float timestamp) {
        prevValue_ = currValue_;
        engine::Log::Error("WARNING! " + TypeNameOf<U>() + " when " + TypeNameOf<T>() +
                           " is expected!\nReturning previous filtered value");
        return currValue_;
    }

    // Stored parameters; setting one alone does not reach the component filters.
    float freq() const { return freq_; }
    float mincutoff() const { return mincutoff_; }
    float beta() const { return beta_; }
    float dcutoff() const { return dcutoff_; }
    void setFreq(float v) { freq_ = v; }
    void setMincutoff(float v) { mincutoff_ = v; }
    void setBeta(float v) { beta_ = v; }
    void setDcutoff(float v) { dcutoff_ = v; }

    T currValue() const { return currValue_; }
    void setCurrValue(const T& v) { currValue_ = v; }
    T prevValue() const { return prevValue_; }
    void setPrevValue(const T& v) { prevValue_ = v; }

    // Component filter i (0-based, in component order).
    const Scalar& component(int i) const { return oneEuroFilters_[static_cast<std::size_t>(i)]; }

protected:
    template <std::size_t... I>
    static std::array<Scalar, kComponents> MakeComponents(float f, float mc, float b, float dc,
                                                          std::index_sequence<I...>) {
        return {((void)I, Scalar(f, mc, b, dc))...};
    }

    float freq_;
    float mincutoff_;
    float beta_;
    float dcutoff_;
    T currValue_ = GenericTraits<T>::Zero();
    T prevValue_ = GenericTraits<T>::Zero();
    std::array<Scalar, kComponents> oneEuroFilters_;
};

}  // namespace filters_detail

// Generic guarded filter: each component through a guarded OneEuroFilter<float>.
template <class T>
class OneEuroFilter : public filters_detail::GenericOneEuro<T, OneEuroFilter<float>> {
    using Base = filters_detail::GenericOneEuro<T, OneEuroFilter<float>>;

public:
    using Base::Base;

    // Stores the four parameters, then UpdateParams on every component filter in index order (their
    // stages keep their state).
    void UpdateParams(float freq, float mincutoff, float beta, float dcutoff) {
        this->freq_ = freq;
        this->mincutoff_ = mincutoff;
        this->beta_ = beta;
        this->dcutoff_ = dcutoff;
        for (auto& f : this->oneEuroFilters_) f.UpdateParams(freq, mincutoff, beta, dcutoff);
    }
};

namespace Orvat {

// Generic plain filter: each component through a plain Orvat::OneEuroFilter<float>; non-finite
// components pass through. No UpdateParams.
template <class T>
class OneEuroFilter : public filters_detail::GenericOneEuro<T, OneEuroFilter<float>> {
    using Base = filters_detail::GenericOneEuro<T, OneEuroFilter<float>>;

public:
    using Base::Base;
};

}  // namespace Orvat
