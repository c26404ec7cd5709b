#pragma once
// Errors raised to the caller. The image object reports ordinary failures through
// its LastErrorString; these exceptions are for the cases where the caller misused
// a reference, a subscript, a type or a key.
#include <stdexcept>
#include <string>

#include <tyr/Export.h>

namespace tyr {

/// The kind of an error raised to the caller, numbered as hosts of the
/// original toolkit know them.
enum class ErrorCode : int {
    InvalidProcedureCall = 5, ///< An argument or call that is not allowed.
    Overflow = 6,             ///< A value does not fit its type.
    SubscriptOutOfRange = 9,  ///< An index or position that is not there.
    TypeMismatch = 13,        ///< A value of the wrong type.
    UnsetReference = 91,      ///< An object reference that refers to nothing.
    NoSuchMember = 438,       ///< The object has no such member.
    DuplicateKey = 457,       ///< The key is already used in the collection.
};

/// Base of the errors the toolkit raises to its caller; what() is the message.
class TYR_EXPORT Error : public std::runtime_error {
public:
    /// An error of kind `code` with `message`.
    Error(ErrorCode code, const std::string& message) : std::runtime_error(message), mCode(code) {}
    /// The kind of the error.
    ErrorCode code() const noexcept { return mCode; }

private:
    ErrorCode mCode;
};

/// An argument or call that is not allowed.
struct TYR_EXPORT InvalidProcedureCallError : Error {
    /// The error with its standard or a given message.
    explicit InvalidProcedureCallError(const std::string& m = "Invalid procedure call or argument")
        : Error(ErrorCode::InvalidProcedureCall, m) {}
};
/// A value does not fit its type.
struct TYR_EXPORT OverflowError : Error {
    /// The error with its standard or a given message.
    explicit OverflowError(const std::string& m = "Overflow") : Error(ErrorCode::Overflow, m) {}
};
/// An index or position that is not there.
struct TYR_EXPORT SubscriptOutOfRangeError : Error {
    /// The error with its standard or a given message.
    explicit SubscriptOutOfRangeError(const std::string& m = "Subscript out of range")
        : Error(ErrorCode::SubscriptOutOfRange, m) {}
};
/// A value of the wrong type.
struct TYR_EXPORT TypeMismatchError : Error {
    /// The error with its standard or a given message.
    explicit TypeMismatchError(const std::string& m = "Type mismatch") : Error(ErrorCode::TypeMismatch, m) {}
};
/// An object reference that refers to nothing.
struct TYR_EXPORT UnsetReferenceError : Error {
    /// The error with its standard or a given message.
    explicit UnsetReferenceError(const std::string& m = "Object variable or With block variable not set")
        : Error(ErrorCode::UnsetReference, m) {}
};
/// The object has no such member.
struct TYR_EXPORT NoSuchMemberError : Error {
    /// The error with its standard or a given message.
    explicit NoSuchMemberError(const std::string& m = "Object doesn't support this property or method")
        : Error(ErrorCode::NoSuchMember, m) {}
};
/// The key is already used in the collection.
struct TYR_EXPORT DuplicateKeyError : Error {
    /// The error with its standard or a given message.
    explicit DuplicateKeyError(
        const std::string& m = "This key is already associated with an element of this collection")
        : Error(ErrorCode::DuplicateKey, m) {}
};

/// Throws UnsetReferenceError when a shared reference refers to nothing.
template <class Ptr>
auto& deref(const Ptr& p) {
    if (!p) throw UnsetReferenceError();
    return *p;
}

} // namespace tyr
