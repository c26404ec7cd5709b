#pragma once
// Errors raised to the caller. The image object reports ordinary failures through
// its LastErrorString; these exceptions are for the cases where the caller misused
// a reference, a subscript, a type or a key.
#include <stdexcept>
#include <string>

namespace tyr {

enum class ErrorCode : int {
    InvalidProcedureCall = 5,
    Overflow = 6,
    SubscriptOutOfRange = 9,
    TypeMismatch = 13,
    UnsetReference = 91,
    NoSuchMember = 438,
    DuplicateKey = 457,
};

class Error : public std::runtime_error {
public:
    Error(ErrorCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    ErrorCode code() const noexcept { return code_; }

private:
    ErrorCode code_;
};

struct InvalidProcedureCallError : Error {
    explicit InvalidProcedureCallError(const std::string& m = "Invalid procedure call or argument")
        : Error(ErrorCode::InvalidProcedureCall, m) {}
};
struct OverflowError : Error {
    explicit OverflowError(const std::string& m = "Overflow") : Error(ErrorCode::Overflow, m) {}
};
struct SubscriptOutOfRangeError : Error {
    explicit SubscriptOutOfRangeError(const std::string& m = "Subscript out of range")
        : Error(ErrorCode::SubscriptOutOfRange, m) {}
};
struct TypeMismatchError : Error {
    explicit TypeMismatchError(const std::string& m = "Type mismatch") : Error(ErrorCode::TypeMismatch, m) {}
};
struct UnsetReferenceError : Error {
    explicit UnsetReferenceError(const std::string& m = "Object variable or With block variable not set")
        : Error(ErrorCode::UnsetReference, m) {}
};
struct NoSuchMemberError : Error {
    explicit NoSuchMemberError(const std::string& m = "Object doesn't support this property or method")
        : Error(ErrorCode::NoSuchMember, m) {}
};
struct DuplicateKeyError : Error {
    explicit DuplicateKeyError(const std::string& m = "This key is already associated with an element of this collection")
        : Error(ErrorCode::DuplicateKey, m) {}
};

/// Throws UnsetReferenceError when a shared reference refers to nothing.
template <class Ptr>
auto& deref(const Ptr& p) {
    if (!p) throw UnsetReferenceError();
    return *p;
}

} // namespace tyr
