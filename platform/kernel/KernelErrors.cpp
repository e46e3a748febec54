/*
 * Turns a kernel error number into text for messages. Named codes yield string literals, which
 * stay valid for the whole run, while other numbers are formatted into a per-thread buffer. The
 * caller never frees the result.
 */
#include "platform/kernel/KernelErrors.h"

#include <cstdio>

// The parameter is a plain integer, so codes outside the enum are accepted, and the compiler won't
// warn when an enumerator has no case here: it would just print as a number.
const char* ErrorString(int32_t error) {
    switch (error) {
        case Success:
            return "Success";
        case Failure:
            return "Failure";
        case IllegalObjectNumber:
            return "IllegalObjectNumber";
        case IllegalObjectType:
            return "IllegalObjectType";
        case ObjectIsInUse:
            return "ObjectIsInUse";
        case ObjectIsClosed:
            return "ObjectIsClosed";
        case OtherEndOfTransferClosed:
            return "OtherEndOfTransferClosed";
        case IllegalSizeForWrite:
            return "IllegalSizeForWrite";
        case IdleActivity:
            return "IdleActivity";
        case WaitingForAReply:
            return "WaitingForAReply";
        case IllegalLength:
            return "IllegalLength";
        case NotSupported:
            return "NotSupported";
        case SizeIsTooLarge:
            return "SizeIsTooLarge";
        case WriteFailed:
            return "WriteFailed";
        case ArgumentError:
            return "ArgumentError";
        case ResourceNotAvailable:
            return "ResourceNotAvailable";
        case NullArgument:
            return "NullArgument";
        case OperationNotImplemented:
            return "OperationNotImplemented";
        case IllegalStatusBuffer:
            return "IllegalStatusBuffer";
        case IllegalRegisterNumber:
            return "IllegalRegisterNumber";
        case AllocationFailure:
            return "AllocationFailure";
        case TooManyOutstandingRequests:
            return "TooManyOutstandingRequests";
        case IllegalAddress:
            return "IllegalAddress";
        case OperationTimedOut:
            return "OperationTimedOut";
        case MemoryAllocationFailed:
            return "MemoryAllocationFailed";
        case IllegalError:
            return "IllegalError";
        case TargetDeadlocked:
            return "TargetDeadlocked";
        case TargetStopped:
            return "TargetStopped";
        // Gaps in the numbering end up here too: 4 has no enumerator and becomes "Error4".
        default:
            break;
    }
    // Unnamed codes share one buffer per thread so the text stays valid for a message.
    static thread_local char text[24];
    // The longest result, "Error-2147483648", takes 17 bytes with its terminator, so 24 is enough.
    std::snprintf(text, sizeof text, "Error%d", static_cast<int>(error));
    // The next unnamed code on this thread overwrites this text, so copy it to keep it or to show
    // two such codes in one message.
    return text;
}
