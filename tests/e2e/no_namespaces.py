"""Runs a program where no process may create a PID or user namespace, as on a system that allows
neither: a seccomp filter fails clone() with those flags (EPERM) and clone3() as a kernel without it
would (ENOSYS), for the program and everything it starts.

    no_namespaces.py PROGRAM [ARGUMENT...]
"""

import ctypes
import os
import struct
import sys

PR_SET_NO_NEW_PRIVS = 38
PR_SET_SECCOMP = 22
SECCOMP_MODE_FILTER = 2
SECCOMP_RET_ALLOW = 0x7FFF0000
SECCOMP_RET_ERRNO = 0x00050000
AUDIT_ARCH_X86_64 = 0xC000003E
NR_CLONE, NR_CLONE3, NR_UNSHARE = 56, 435, 272
CLONE_NEWUSER, CLONE_NEWPID = 0x10000000, 0x20000000
EPERM, ENOSYS = 1, 38

# classic BPF: (code, jt, jf, k)
LD_W_ABS, JEQ_K, JSET_K, RET_K = 0x20, 0x15, 0x45, 0x06
# struct seccomp_data: nr at 0, arch at 4, args[0] at 16 (its low 32 bits on little-endian)
PROGRAM = [
    (LD_W_ABS, 0, 0, 4),
    (JEQ_K, 1, 0, AUDIT_ARCH_X86_64),
    (RET_K, 0, 0, SECCOMP_RET_ALLOW),           # another architecture: not ours to judge
    (LD_W_ABS, 0, 0, 0),
    (JEQ_K, 0, 1, NR_CLONE3),
    (RET_K, 0, 0, SECCOMP_RET_ERRNO | ENOSYS),
    (JEQ_K, 1, 0, NR_CLONE),
    (JEQ_K, 0, 3, NR_UNSHARE),
    (LD_W_ABS, 0, 0, 16),
    (JSET_K, 0, 1, CLONE_NEWUSER | CLONE_NEWPID),
    (RET_K, 0, 0, SECCOMP_RET_ERRNO | EPERM),
    (RET_K, 0, 0, SECCOMP_RET_ALLOW),
]


def deny_namespaces():
    libc = ctypes.CDLL(None, use_errno=True)
    code = b"".join(struct.pack("HBBI", *instruction) for instruction in PROGRAM)
    filters = ctypes.create_string_buffer(code)

    class SockFprog(ctypes.Structure):
        _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_void_p)]

    program = SockFprog(len(PROGRAM), ctypes.cast(filters, ctypes.c_void_p))
    if libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "PR_SET_NO_NEW_PRIVS")
    if libc.prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, ctypes.byref(program), 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "PR_SET_SECCOMP")


if __name__ == "__main__":
    deny_namespaces()
    os.execv(sys.argv[1], sys.argv[1:])
