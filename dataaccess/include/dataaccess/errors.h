// The error family of the data-access layer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

namespace ibx {

// Base of every error this layer raises; className() names the class for
// reports that show it (the start-failure box).
class EDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    virtual const char* className() const noexcept { return "EDatabaseError"; }
};

// One error of a client library's status vector: its code (isc_...) and the
// arguments that its message takes, numbers and system error codes as decimal text.
struct StatusError {
    std::int64_t code;
    std::vector<std::string> arguments;
    friend bool operator==(const StatusError&, const StatusError&) = default;
};

class EIBError : public EDatabaseError {
public:
    EIBError(const std::string& message, std::int32_t sqlCode, std::int64_t ibErrorCode,
             std::vector<StatusError> status = {})
        : EDatabaseError(message), sqlCode_(sqlCode), ibErrorCode_(ibErrorCode), status_(std::move(status)) {}
    const char* className() const noexcept override { return "EIBError"; }
    std::int32_t sqlCode() const noexcept { return sqlCode_; }
    // The first error's code: the one the message starts with.
    std::int64_t ibErrorCode() const noexcept { return ibErrorCode_; }
    // Every error of the status vector, outermost first; empty for an error of this layer.
    const std::vector<StatusError>& status() const noexcept { return status_; }
    // The first (outermost) error with that code, or nullptr.
    const StatusError* find(std::int64_t code) const noexcept;

private:
    std::int32_t sqlCode_;
    std::int64_t ibErrorCode_;
    std::vector<StatusError> status_;
};

// Found by this layer itself.
class EIBClientError : public EIBError {
public:
    explicit EIBClientError(const std::string& message) : EIBError(message, 0, 0) {}
    const char* className() const noexcept override { return "EIBClientError"; }
};

// Reported by the client library.
class EIBInterBaseError : public EIBError {
public:
    using EIBError::EIBError;
    const char* className() const noexcept override { return "EIBInterBaseError"; }
};

// SQL code -551: no permission.
class EIBInterBaseRoleError : public EIBInterBaseError {
public:
    using EIBInterBaseError::EIBInterBaseError;
    const char* className() const noexcept override { return "EIBInterBaseRoleError"; }
};

// An operating-system failure, such as a missing entry point of the client library.
class EOSError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    virtual const char* className() const noexcept { return "EOSError"; }
};

// The class name of any error, for reports that show it.
const char* errorClassName(const std::exception& error) noexcept;

// Fixed texts of errors found by this layer.
namespace msg {
inline constexpr const char* DatabaseNameMissing = "Database name is missing";
inline constexpr const char* OperationCancelled = "Operation cancelled at user's request";
inline constexpr const char* TransactionActive = "Transaction is active";
inline constexpr const char* DatabaseClosed = "Cannot perform operation -- DB is not open";
inline constexpr const char* DatabaseOpen = "Cannot perform operation -- DB is currently open";
inline constexpr const char* NoDatabasesInTransaction = "No databases are listed in transaction component";
inline constexpr const char* SQLOpen = "IBSQL Open";
inline constexpr const char* NotInTransaction = "Transaction is not active";
inline constexpr const char* FieldNotFound = "Field '%s' not found";
inline constexpr const char* DatasetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* ListIndexError = "List index out of bounds (%d)";
inline constexpr const char* DatabaseNotAssigned = "Database not assigned";
inline constexpr const char* TransactionNotAssigned = "Transaction not assigned";
inline constexpr const char* SQLClosed = "IBSQL Closed";
inline constexpr const char* ParametersUnsupported = "Statements with parameters are not supported";
inline constexpr const char* FieldIndexOutOfRange = "Field index out of range (%d)";
inline constexpr const char* InvalidConversion = "Invalid data conversion";
inline constexpr const char* DPBConstantUnknown = "DPB Constant (isc_dpb_%s) is unknown";
inline constexpr const char* DPBValueTooLong = "DPB value of isc_dpb_%s is too long";
inline constexpr const char* InvalidInteger = "'%s' is not a valid integer value";
inline constexpr const char* TPBConstantUnknown = "TPB Constant (isc_tpb_%s) is unknown";
} // namespace msg

} // namespace ibx
