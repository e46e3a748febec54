// The kernel's error codes and their names.
#pragma once

#include <cstdint>

enum Error : int32_t {
    Success = 0,
    Failure = 1,
    IllegalObjectNumber = 2,
    IllegalObjectType = 3,
    ObjectIsInUse = 6,
    ObjectIsClosed = 7,
    OtherEndOfTransferClosed = 48,
    IllegalSizeForWrite = 67,
    IdleActivity = 76,
    WaitingForAReply = 81,
    IllegalLength = 86,
    NotSupported = 92,
    SizeIsTooLarge = 109,
    WriteFailed = 128,
    ArgumentError = 133,
    ResourceNotAvailable = 138,
    NullArgument = 142,
    OperationNotImplemented = 146,
    IllegalStatusBuffer = 148,
    IllegalRegisterNumber = 151,
    AllocationFailure = 161,
    TooManyOutstandingRequests = 205,
    IllegalAddress = 206,
    OperationTimedOut = 209,
    MemoryAllocationFailed = 210,
    IllegalError = 223,
    // Target-side conditions of the simulation.
    TargetDeadlocked = 240,
    TargetStopped = 241,
};

// The name of an error code for "%s" messages ("Error<n>" for unnamed codes).
const char* ErrorString(int32_t error);
