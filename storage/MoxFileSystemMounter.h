// Mounts and unmounts the instrument's file systems (the flash partitions
// and, later, the USB key), logged in to the file-system server as root with
// the instrument's fs_root_password setting. Results: 0, 2 (mounting) or 5
// (unmounting / log-in).
#pragma once

#include <mutex>
#include <string>

class MoxFileSystemMounter {
public:
    static constexpr int kSlots = 10;

    static MoxFileSystemMounter& getInstance();

    int MountReadOnlyFileSystem(const char* device, const char* mountPoint, const char* fileSystemType,
                                const char* extraOptions, bool remount);
    int MountReadWriteFileSystem(const char* device, const char* mountPoint, const char* fileSystemType,
                                 const char* extraOptions, bool remount);
    int UnmountFileSystem(const char* mountPoint);

    bool IsMounted(const char* mountPoint);
    // For a fresh instrument root: forgets the list and the log-in.
    void reset();

private:
    MoxFileSystemMounter() = default;
    static void restoreFuseMonitoring();
    int mount(bool readOnly, const char* device, const char* mountPoint, const char* fileSystemType,
              const char* extraOptions, bool remount);
    int MountFileSystem(const char* device, const char* mountPoint, const char* fileSystemType, const char* options,
                        bool remount);
    int AddMountRecord(const char* device, const char* mountPoint);
    int RemoveMountRecord(const char* mountPoint);
    bool login(const char* who);
    void explainErrno(int error);

    struct MountRecord {
        std::string device;
        std::string mountPoint;
    };
    std::mutex mutex_;  // the list and the log-in flag; no kernel call under it
    bool loggedIn = false;
    MountRecord* records_[kSlots] = {};
};
