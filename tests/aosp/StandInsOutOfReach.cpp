// Compiled with the check's flags: the check judges only while none of the stand-ins' binder is
// in its reach. The two calls below are the stand-in Parcel's own, which the interface library
// once made; the headers are those of the stand-ins' binder, public or kept beside its sources,
// that AOSP's has no counterpart for.
#include <type_traits>
#include <utility>

#include <binder/Parcel.h>

#include "StandInBinderHeaders.h"

namespace {

template <typename P, typename = void>
struct HasObjectTable : std::false_type {};
template <typename P>
struct HasObjectTable<P, std::void_t<decltype(std::declval<const P&>().objects())>>
    : std::true_type {};

template <typename P, typename = void>
struct HasDescriptorStatusRead : std::false_type {};
template <typename P>
struct HasDescriptorStatusRead<
        P, std::void_t<decltype(std::declval<const P&>().readFileDescriptor(std::declval<int*>()))>>
    : std::true_type {};

static_assert(!HasObjectTable<android::Parcel>::value,
              "the stand-ins' Parcel is in the check's reach");
static_assert(!HasDescriptorStatusRead<android::Parcel>::value,
              "the stand-ins' Parcel is in the check's reach");

}  // namespace
