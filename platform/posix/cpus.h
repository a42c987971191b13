// The CPUs the process may use: those of its affinity, no more than its cgroup's CPU quota allows.
#pragma once

#include <string>

/// The CPUs the process may run on at once: its affinity mask, cut down to the CPU quota of its
/// cgroup (cgroup v2 cpu.max, v1 cpu.cfs_quota_us, of its own group and every group above it, as a
/// systemd unit's CPUQuota= sets them); at least 1.
unsigned AfxUsableCpus();

/// The CPUs, rounded up, that the tightest CPU quota allows the process whose /proc/self/cgroup and
/// /proc/self/mountinfo lie under strRoot ("" for the system's own, a folder standing for "/" for
/// tests); 0 when no quota applies or it cannot be told.
unsigned AfxCgroupCpuQuota(const std::string& strRoot);
