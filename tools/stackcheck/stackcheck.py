#!/usr/bin/env python3
"""Size report and worst-case stack check of one firmware image.

Reads the linked ELF, its linker map and, for every object file the map lists, what
GCC left beside it: the call graph with frame sizes (<obj>.ci, -fcallgraph-info=su)
and the optimised GIMPLE (<obj>.*.optimized, -fdump-tree-optimized), which gives the
function-pointer type of every indirect call. Code without those files (libgcc,
newlib, inline assembly) is read from its disassembly instead.

Rules, chosen to over-estimate rather than under-estimate:

1. A function's depth is its own frame plus the deepest of its callees. Direct calls
   are the union of the compiler's call graph and the BL/B branches of the
   disassembly, so hand-written assembly cannot hide a call. A tail call is charged
   as a call. The stub the linker puts between a caller and a callee too far away
   for a BL (flash and SRAM code, `__name_veneer`) is charged as a call of the
   address its literal word holds, with the register it saves.
2. An indirect call may reach any function of the image whose address is stored
   somewhere in the image (constant tables, initialised data, literal pools of code
   that stores a pointer at run time) and whose type - return and parameter types, as
   the compiler prints them - equals the type of the pointer that is called. The
   vector table does not count as storing an address. A function whose type is not
   known (no GIMPLE for it) is a candidate for every indirect call. An indirect call
   whose type matches no candidate, or whose type is unknown (assembly), may reach
   every address-taken function.
   A declared table (--pointer-targets) may narrow this for the pointers kept in one
   member of a record: "Record::member -> target ..." says that a call through a
   pointer loaded from that member reaches only the named functions, and
   "Record::member[] -> all but name ..." that a call through an element of the
   table that member points to reaches every candidate of its type except the named
   ones, and "Record::member -> by type" that it reaches the functions of its own
   type only (no pointer of another type is cast to it), so a type no stored address
   has is charged nothing instead of every address-taken function. Where a call's pointer comes from is read from the GIMPLE (a member load,
   or an element of a table loaded from a member); a call whose pointer comes from
   elsewhere keeps the type match. The table is checked against the image: each
   member must be the source of some call, and each name must be a candidate of that
   call's type, so a stale or mistyped line fails the check instead of hiding a
   frame.
3. The firmware has no recursion: a cycle of direct calls is an error. Calls through
   pointers are matched by type only, so a protocol operation and the services it
   dispatches to (same type) would seem to call each other without end; instead a
   chain is taken to pass through at most --pointer-levels calls through pointers
   (default 4: main loop -> protocol operation -> service -> block or serial
   operation), and every chain up to that nesting is charged, repeats included.
4. Frames the compiler reports as dynamic (alloca, variable-length arrays) have no
   bound and fail the check.
5. The stack needed is the depth of the thread root (Reset_Handler, which runs main)
   plus, for each interrupt handler that can be active at the same moment (--irq),
   its depth and the 32-byte exception frame the core pushes, plus 4 bytes for the
   8-byte alignment of that frame. A handler given with the priority the image
   configures for it (--irq NAME:PRIORITY, HardFault -1) shares its level with the
   other handlers of that priority: an active exception is pre-empted only by one of
   higher priority, so of one level at most one handler is on the stack and the level
   is charged its deepest handler. A handler given without a priority is a level of
   its own.

Exit status 1 when the stack needed exceeds the RAM between the end of .bss and the
top of RAM, or when the analysis cannot bound the stack; 2 on bad input.
"""

import argparse
import collections
import glob
import os
import re
import struct
import subprocess
import sys

EXCEPTION_FRAME_BYTES = 32 + 4


class AnalysisError(Exception):
    pass


# ---------------------------------------------------------------- ELF reading


class Elf:
    """The parts of a 32-bit little-endian ELF file this tool needs."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:4] != b"\x7fELF" or d[4] != 1 or d[5] != 1:
            raise AnalysisError(f"{path}: not a 32-bit little-endian ELF file")
        (shoff,) = struct.unpack_from("<I", d, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", d, 0x2E)
        raw = [struct.unpack_from("<IIIIIIIIII", d, shoff + i * shentsize) for i in range(shnum)]
        names = raw[shstrndx]
        self.sections = []
        for (name, typ, flags, addr, off, size, link, _info, _align, entsize) in raw:
            self.sections.append(
                {
                    "name": self._str(names[4], name),
                    "type": typ,
                    "flags": flags,
                    "addr": addr,
                    "offset": off,
                    "size": size,
                    "link": link,
                    "entsize": entsize,
                }
            )
        self.symbols = []
        for sec in self.sections:
            if sec["type"] != 2:  # SHT_SYMTAB
                continue
            strtab = self.sections[sec["link"]]["offset"]
            current_file = ""
            for i in range(sec["size"] // 16):
                name, value, size, info, _other, shndx = struct.unpack_from(
                    "<IIIBBH", d, sec["offset"] + i * 16
                )
                sym = {
                    "name": self._str(strtab, name),
                    "value": value,
                    "size": size,
                    "type": info & 0xF,
                    "bind": info >> 4,
                    "shndx": shndx,
                }
                if sym["type"] == 4:  # STT_FILE: the locals that follow belong to it
                    current_file = os.path.basename(sym["name"])
                sym["file"] = current_file
                self.symbols.append(sym)

    def _str(self, table_offset, index):
        end = self.data.index(b"\0", table_offset + index)
        return self.data[table_offset + index : end].decode("utf-8", "replace")

    def section(self, name):
        for sec in self.sections:
            if sec["name"] == name:
                return sec
        return None

    def symbol_value(self, name):
        for sym in self.symbols:
            if sym["name"] == name:
                return sym["value"]
        raise AnalysisError(f"symbol {name} is missing from the image (linker script?)")

    def words(self, sec):
        """(address, value) of every aligned 32-bit word of a section with contents."""
        start = sec["offset"]
        base = sec["addr"]
        skip = (-base) % 4
        for off in range(skip, sec["size"] - 3, 4):
            yield base + off, struct.unpack_from("<I", self.data, start + off)[0]


# ---------------------------------------------------------------- size report


def image_sizes(elf):
    """Flash and RAM use of a linked image, in bytes, as the size report states them."""
    flash_start = elf.symbol_value("__flash_start")
    flash_end = elf.symbol_value("__flash_end")
    ram_start = elf.symbol_value("__ram_start")
    ram_end = elf.symbol_value("__ram_end")
    ebss = elf.symbol_value("_ebss")
    flash_used = 0
    data = 0
    bss = 0
    for sec in elf.sections:
        if not sec["flags"] & 2 or sec["size"] == 0:  # SHF_ALLOC
            continue
        in_ram = ram_start <= sec["addr"] < ram_end
        if sec["type"] == 8:  # SHT_NOBITS
            if in_ram:
                bss += sec["size"]
            continue
        flash_used += sec["size"]  # code, constants, and the load image of .data
        if in_ram:
            data += sec["size"]
    return {
        "flashUsed": flash_used,
        "flashTotal": flash_end - flash_start,
        "data": data,
        "bss": bss,
        "staticRam": data + bss,
        "ramTotal": ram_end - ram_start,
        "stackRoom": ram_end - ebss,
    }


def size_report(elf, name):
    sizes = image_sizes(elf)
    flash_used, flash_total = sizes["flashUsed"], sizes["flashTotal"]
    print(
        f"{name}: flash {flash_used} of {flash_total} bytes ({100.0 * flash_used / flash_total:.1f} %), "
        f"static RAM {sizes['staticRam']} of {sizes['ramTotal']} bytes (.data {sizes['data']}, "
        f".bss {sizes['bss']}), RAM left for the stack {sizes['stackRoom']} bytes"
    )
    return sizes["stackRoom"]


# ---------------------------------------------------------------- inputs per object


def linked_objects(map_path):
    """Object files the linker used, as (object path, archive path or None)."""
    with open(map_path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    found = collections.OrderedDict()
    for m in re.finditer(r"(\S+\.a)\(([^()\s]+\.(?:obj|o))\)", text):
        found[(m.group(2), m.group(1))] = True
    for m in re.finditer(r"(?<![(\w])((?:/|\.{0,2}/)?[\w./+-]+\.(?:obj|o))(?=\s|$)", text, re.M):
        if "(" not in m.group(1):
            found[(m.group(1), None)] = True
    return list(found)


def side_files(obj, archive):
    """The .ci and .optimized files GCC wrote beside an object, or empty lists."""
    if archive is None:
        stem = os.path.splitext(obj)[0]
        return glob.glob(stem + ".ci"), glob.glob(stem + ".*.optimized")
    # CMake keeps a library's objects in <dir>/CMakeFiles/<name>.dir/...; the archive
    # records only their base names.
    lib = os.path.basename(archive)
    if not (lib.startswith("lib") and lib.endswith(".a")):
        return [], []
    objdir = os.path.join(os.path.dirname(archive), "CMakeFiles", lib[3:-2] + ".dir")
    if not os.path.isdir(objdir):
        return [], []
    stem = os.path.splitext(os.path.basename(obj))[0]
    ci = glob.glob(os.path.join(objdir, "**", stem + ".ci"), recursive=True)
    opt = glob.glob(os.path.join(objdir, "**", stem + ".*.optimized"), recursive=True)
    return ci, opt


NODE_RE = re.compile(r'node: \{ title: "([^"]*)" label: "([^"]*)"')
EDGE_RE = re.compile(r'edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)"')
FRAME_RE = re.compile(r"\\n(\d+) bytes \(([a-z,]+)\)")


def split_title(title):
    """(file or None, assembler name): GCC prefixes names local to a unit with its file."""
    if ":" in title:
        path, name = title.rsplit(":", 1)
        return os.path.basename(path), name
    return None, title


def read_ci(path):
    """Functions defined in one unit: asm name -> (file or None, frame, kind, callees)."""
    defined = {}
    edges = collections.defaultdict(list)
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = NODE_RE.search(line)
            if m:
                frame = FRAME_RE.search(m.group(2))
                if frame:
                    unit, name = split_title(m.group(1))
                    defined[m.group(1)] = (unit, name, int(frame.group(1)), frame.group(2))
                continue
            m = EDGE_RE.search(line)
            if m:
                edges[m.group(1)].append(m.group(2))
    return defined, edges


FUNC_RE = re.compile(r"^;; Function (.*) \(([^ ,()]+), funcdef_no=")
TYPE_TAG_RE = re.compile(r"<T[0-9a-f]+>")
CALL_RE = re.compile(r"^\s+(?:[\w.]+ = )?([A-Za-z_][\w.]*(?:\(D\))?) \(.*\);(?: \[tail call\])?$")


def normalise(text):
    text = TYPE_TAG_RE.sub("", text)
    return re.sub(r"\s+", " ", text).strip()


def make_signature(ret, params):
    """One spelling for a function type; C's '(void)' is C++'s '()'."""
    if params == ["void"]:
        params = []
    return f"{ret}({', '.join(params)})"


def split_top(text, sep=","):
    parts, depth, cur = [], 0, []
    for ch in text:
        if ch in "(<[":
            depth += 1
        elif ch in ")>]":
            depth -= 1
        if ch == sep and depth == 0:
            parts.append("".join(cur))
            cur = []
        else:
            cur.append(ch)
    if cur:
        parts.append("".join(cur))
    return [p.strip() for p in parts if p.strip()]


def function_pointer_type(decl_type):
    """'uint8_t (*) (struct P *)' -> 'uint8_t(struct P *)', else None."""
    t = normalise(decl_type)
    m = re.match(r"^(.*?) \(\*\) \((.*)\)$", t)
    if not m:
        return None
    return make_signature(m.group(1), [normalise(p) for p in split_top(m.group(2))])


ASSIGN_RE = re.compile(r"^\s+([\w.]+) = ([^;]*);$")
MEMBER_RE = re.compile(r"^([A-Za-z_][\w.]*)(?:\(D\))?(?:->|\.)([A-Za-z_]\w*)$")


def ssa_base(name):
    return re.sub(r"(\.\d+)?_\d+$", "", name.replace("(D)", ""))


def record_of(variable, locals_types):
    """'struct P *' -> 'P' for a variable (or its SSA base) of pointer-to-record type."""
    decl = locals_types.get(variable) or locals_types.get(ssa_base(variable)) or ""
    m = re.match(r"^(?:const )?(?:struct|class) (\w+)(?: \*)?$", normalise(decl))
    return m.group(1) if m else None


def pointer_origin(callee, defs, locals_types):
    """Where a called pointer was loaded from: 'Record::member' (a member load),
    'Record::member[]' (an element of the table that member points to), else None."""
    rhs = defs.get(callee)
    if rhs is None:
        return None
    element = rhs.startswith("*")
    if element:
        # *address, where address is the table loaded from a member plus an offset
        rhs = defs.get(rhs[1:].strip())
        while rhs is not None and " + " in rhs:
            rhs = defs.get(rhs.split(" + ")[0].strip())
        if rhs is None:
            return None
    m = MEMBER_RE.match(rhs.strip())
    if not m:
        return None
    record = record_of(m.group(1), locals_types)
    if record is None:
        return None
    return f"{record}::{m.group(2)}" + ("[]" if element else "")


def read_optimized(path):
    """asm name -> (signature, set of (signature, origin) of its indirect calls)."""
    result = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    i = 0
    while i < len(lines):
        m = FUNC_RE.match(lines[i])
        if not m:
            i += 1
            continue
        name, asm = m.group(1), m.group(2)
        i += 1
        h = None
        while i < len(lines) and lines[i] != "{":
            if lines[i].strip() and not lines[i].startswith("Removing"):
                h = lines[i]  # the last line before the body is the declaration
            i += 1
        signature = None
        params = {}
        if h:
            pos = h.find(" " + name + " (")
            if pos >= 0:
                ret = normalise(h[:pos])
                plist = h[pos + len(name) + 3 : h.rfind(")")]
                ptypes = []
                for p in split_top(plist):
                    p = normalise(p)
                    mm = re.match(r"^(.*?)\s*([A-Za-z_][\w.]*)$", p)
                    ptype, pname = (mm.group(1), mm.group(2)) if mm and mm.group(1) else (p, "")
                    ptypes.append(ptype)
                    params[pname] = ptype
                signature = make_signature(ret, ptypes)
        locals_types = dict(params)
        indirect = set()
        defs = {}
        i += 1
        while i < len(lines) and lines[i] != "}":
            line = lines[i]
            dm = re.match(r"^  (\S.*) ([\w.]+);$", line)
            if dm and "=" not in line and "(" not in dm.group(2):
                locals_types[dm.group(2)] = dm.group(1)
            am = ASSIGN_RE.match(line)
            if am:
                defs[am.group(1)] = am.group(2)
            cm = CALL_RE.match(line)
            if cm:
                callee = cm.group(1).replace("(D)", "")
                decl = locals_types.get(callee)
                if decl is None:
                    base = re.sub(r"_\d+$", "", callee)
                    decl = locals_types.get(base) if base != callee else None
                if decl is not None:
                    fp = function_pointer_type(decl)
                    indirect.add((fp if fp else "?", pointer_origin(callee, defs, locals_types)))
            i += 1
        result[asm] = (signature, indirect)
    return result


# ---------------------------------------------------------------- disassembly


INSN_RE = re.compile(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$")
LABEL_RE = re.compile(r"^([0-9a-f]+) <(.+)>:$")
VENEER_RE = re.compile(r"^__.+_veneer$")
TARGET_RE = re.compile(r"^([0-9a-f]+) <([^+>]+)(\+0x[0-9a-f]+)?>")


def disassemble(objdump, elf_path):
    """Start address -> dict(frame, calls: set of addresses, indirect: bool)."""
    out = subprocess.run(
        [objdump, "-d", "--no-show-raw-insn", elf_path], check=True, capture_output=True, text=True
    ).stdout
    funcs = {}
    current = None
    for line in out.splitlines():
        m = LABEL_RE.match(line)
        if m:
            current = {"frame": 0, "calls": set(), "indirect": False,
                       "veneer": VENEER_RE.match(m.group(2)) is not None}
            funcs[int(m.group(1), 16)] = current
            continue
        m = INSN_RE.match(line)
        if not m or current is None:
            continue
        op, args = m.group(2), m.group(3)
        if current["veneer"]:
            # A long-branch stub the linker adds between flash and SRAM code: it jumps
            # to the address in its literal word, which is its one callee.
            if op == ".word":
                current["calls"].add(int(args.split()[0], 16) & ~1)
            elif op.startswith("push"):
                current["frame"] += 4 * len(re.findall(r"r\d+|lr", args))
            continue
        if op.startswith("push"):
            current["frame"] += 4 * len(re.findall(r"r\d+|lr", args))
        elif op.startswith("sub") and args.startswith("sp,"):
            imm = re.search(r"#(\d+)", args)
            current["frame"] += int(imm.group(1)) if imm else 0
        elif op in ("bl", "b", "b.n", "b.w", "bl.w"):
            t = TARGET_RE.match(args)
            if t and not t.group(3):
                current["calls"].add(int(t.group(1), 16))
        elif op == "blx" or (op == "bx" and args.strip() != "lr"):
            current["indirect"] = True
    return funcs


# ---------------------------------------------------------------- the graph


class Function:
    def __init__(self, addr, names):
        self.addr = addr
        self.names = names
        self.frame = None
        self.qualifier = "static"
        self.calls = set()
        self.indirect_kinds = set()
        self.indirect_sites = set()  # (signature, origin or None), rule 2
        self.signature = None
        self.address_taken = False
        self.source = "disassembly"

    @property
    def name(self):
        if not self.names:
            return f"0x{self.addr:08x}"
        return DEMANGLED.get(self.names[0], self.names[0])


DEMANGLED = {}


def demangle(objdump, names):
    """Readable names for the report; the mangled ones stay if c++filt is missing."""
    names = [n for n in names if n.startswith("_Z")]
    tool = os.path.join(os.path.dirname(objdump), os.path.basename(objdump).replace("objdump", "c++filt"))
    try:
        out = subprocess.run([tool, "-p"], input="\n".join(names), capture_output=True,
                             text=True, check=True).stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        return
    if len(out) == len(names):
        DEMANGLED.update(zip(names, out))


def build_graph(elf, objects, objdump, elf_path):
    funcs = {}
    by_global = {}
    by_local = {}
    for sym in elf.symbols:
        if sym["type"] != 2 or sym["shndx"] == 0:  # STT_FUNC, defined
            continue
        addr = sym["value"] & ~1
        f = funcs.setdefault(addr, Function(addr, []))
        # Strong names first: a weak alias names the vector, not the code.
        if sym["bind"] == 2:
            f.names.append(sym["name"])
        else:
            f.names.insert(0, sym["name"])
        if sym["bind"] == 0:
            by_local.setdefault((sym["file"], sym["name"]), addr)
            by_local.setdefault((None, sym["name"]), addr)
        else:
            by_global[sym["name"]] = addr

    def resolve(unit, name):
        if unit is not None and (unit, name) in by_local:
            return by_local[(unit, name)]
        if name in by_global:
            return by_global[name]
        return by_local.get((None, name))

    # Addresses stored in the image (rule 2); the vector table does not count.
    starts = set(funcs)
    for sec in elf.sections:
        if not sec["flags"] & 2 or sec["type"] == 8 or sec["name"] == ".isr_vector":
            continue
        for _where, word in elf.words(sec):
            if word & 1 and (word & ~1) in starts:
                funcs[word & ~1].address_taken = True

    missing_side_files = []
    for obj, archive in objects:
        cis, opts = side_files(obj, archive)
        if not cis:
            missing_side_files.append(obj if archive is None else f"{archive}({obj})")
            continue
        kinds = {}
        for opt in opts:
            kinds.update(read_optimized(opt))
        for ci in cis:
            defined, edges = read_ci(ci)
            for title, (unit, name, frame, qualifier) in defined.items():
                addr = resolve(unit, name)
                if addr is None:
                    continue  # dropped by --gc-sections or inlined everywhere
                f = funcs[addr]
                f.frame = frame
                f.qualifier = qualifier
                f.source = ci
                sig, indirect = kinds.get(name, (None, set()))
                f.signature = sig
                for target in edges.get(title, []):
                    if target == "__indirect_call":
                        sites = indirect or {("?", None)}
                        f.indirect_sites |= sites
                        f.indirect_kinds |= {kind for kind, _origin in sites}
                        continue
                    t_unit, t_name = split_title(target)
                    t_addr = resolve(t_unit, t_name)
                    if t_addr is not None:
                        f.calls.add(t_addr)
                    # An unresolved target was never linked: the call was folded away.

    for addr, info in disassemble(objdump, elf_path).items():
        f = funcs.get(addr)
        if f is None:
            continue
        f.calls |= {a for a in info["calls"] if a in funcs and a != addr}
        if f.frame is None:
            f.frame = info["frame"]
            if info["indirect"]:
                f.indirect_kinds.add("?")
                f.indirect_sites.add(("?", None))
    demangle(objdump, [n for f in funcs.values() for n in f.names])
    return funcs, missing_side_files


class Analysis:
    def __init__(self, funcs, pointer_levels):
        self.funcs = funcs
        self.taken = [f for f in funcs.values() if f.address_taken]
        self.notes = set()
        self.pointer_levels = pointer_levels
        self.memo = {}
        self.active = {}
        self.cut = set()
        self.declared = {}  # origin -> ("only" | "all but", set of addresses)

    def declare_targets(self, by_name, origin, mode, names, where):
        """Narrows the calls through pointers loaded from one member (rule 2)."""
        if origin in self.declared:
            raise AnalysisError(f"{where}: {origin} is declared twice")
        kinds = {kind for f in self.funcs.values() for kind, o in f.indirect_sites if o == origin}
        if not kinds:
            raise AnalysisError(f"{where}: no call in the image goes through {origin}")
        allowed = {g.addr for kind in kinds for g in self.candidates(kind, note=False)}
        addrs = set()
        for name in names:
            g = lookup(by_name, name, where)
            if g.addr not in allowed:
                raise AnalysisError(f"{where}: {name} is not a function a call through {origin} "
                                    "can reach by its type (not address-taken, or of another type)")
            addrs.add(g.addr)
        self.declared[origin] = (mode, addrs)

    def site_targets(self, kind, origin):
        candidates = self.candidates(kind)
        if origin not in self.declared:
            return candidates
        mode, addrs = self.declared[origin]
        if mode == "by type":
            return [f for f in self.taken if f.signature in (kind, None)]
        if mode == "only":
            return [g for g in candidates if g.addr in addrs]
        return [g for g in candidates if g.addr not in addrs]

    def candidates(self, kind, note=True):
        if kind != "?":
            matching = [f for f in self.taken if f.signature in (kind, None)]
            if matching:
                return matching
            if self.taken and note:
                self.notes.add(f"indirect call of type {kind} matches no stored address: "
                               "charged as any address-taken function")
        return self.taken

    def depth(self, f, levels=None):
        """(bytes, deepest path) of f when at most `levels` more calls through
        pointers may nest below it (rule 3)."""
        if levels is None:
            levels = self.pointer_levels
        key = (f.addr, levels)
        if key in self.memo:
            return self.memo[key]
        if key in self.active:
            raise AnalysisError(f"recursion, the stack has no bound: {self.cycle(key)}")
        if f.qualifier.startswith("dynamic") and "bounded" not in f.qualifier:
            raise AnalysisError(f"{f.name} has a dynamic stack frame with no bound")
        self.active[key] = f
        best, best_path = -1, []
        for addr in sorted(f.calls):
            d, p = self.depth(self.funcs[addr], levels)
            if d > best:
                best, best_path = d, p
        if f.indirect_kinds and levels == 0:
            self.cut.add(f.name)
        elif f.indirect_sites:
            for kind, origin in sorted(f.indirect_sites, key=lambda site: (site[0], site[1] or "")):
                for g in self.site_targets(kind, origin):
                    d, p = self.depth(g, levels - 1)
                    if d > best:
                        best, best_path = d, ["(indirect)"] + p
        del self.active[key]
        result = (f.frame + max(best, 0), [f] + best_path)
        self.memo[key] = result
        return result

    def cycle(self, key):
        names = [g.name for k, g in self.active.items() if k[1] == key[1]]
        start = names.index(self.funcs[key[0]].name) if self.funcs[key[0]].name in names else 0
        return " -> ".join(names[start:] + [self.funcs[key[0]].name])


def lookup(by_name, name, where):
    f = by_name.get(name)
    if f is None:
        raise AnalysisError(f"{where}: {name} is not a function of the image")
    if f == "ambiguous":
        raise AnalysisError(f"{where}: {name} names more than one function; use the symbol")
    return f


def names_of(funcs):
    """Symbol names and readable names -> function; a readable name that several
    functions share (overloads) maps to "ambiguous"."""
    by_name = {}
    for f in funcs.values():
        for n in f.names:
            by_name.setdefault(n, f)
    for f in funcs.values():
        for n in f.names:
            readable = DEMANGLED.get(n)
            if readable and readable not in f.names:
                if by_name.get(readable, f) is not f:
                    by_name[readable] = "ambiguous"
                else:
                    by_name[readable] = f
    return by_name


def read_pointer_targets(path):
    """[(where, origin, mode, [names])] of a table, one line each of
    "Record::member -> target ...", "Record::member[] -> all but name ..." or
    "Record::member -> by type";
    '#' starts a comment; names are symbols or readable names without blanks."""
    entries = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            where = f"{os.path.basename(path)}:{number}"
            origin, arrow, rest = (part.strip() for part in line.partition("->"))
            mode = "only"
            if rest.startswith("all but "):
                mode, rest = "all but", rest[len("all but "):]
            elif rest == "by type":
                mode, rest = "by type", ""
            names = rest.split()
            if not arrow or not re.match(r"^\w+::\w+(\[\])?$", origin) or (
                    not names and mode != "by type"):
                raise AnalysisError(f"{where}: expected 'Record::member -> target ...' or "
                                    "'Record::member[] -> all but name ...'")
            entries.append((where, origin, mode, names))
    return entries


def parse_irq(text):
    """'NAME' or 'NAME:PRIORITY' -> (name, priority or None)."""
    name, colon, priority = text.rpartition(":")
    if not colon:
        return text, None
    try:
        return name, int(priority)
    except ValueError:
        raise AnalysisError(f"--irq {text}: the priority must be a whole number") from None


def format_path(path):
    parts = []
    for step in path:
        parts.append(step if isinstance(step, str) else f"{step.name} [{step.frame}]")
    return " -> ".join(parts).replace("(indirect) -> ", "(indirect) ")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--elf", required=True)
    ap.add_argument("--map", required=True)
    ap.add_argument("--objdump", default="arm-none-eabi-objdump")
    ap.add_argument("--thread", default="Reset_Handler", help="root of the thread-mode stack")
    ap.add_argument("--irq", action="append", default=[],
                    help="handler nested on the thread, NAME or NAME:PRIORITY (rule 5)")
    ap.add_argument("--pointer-targets", action="append", default=[],
                    help="table of what the calls through pointers of a caller reach (rule 2)")
    ap.add_argument("--report", help="file for the full per-function table")
    ap.add_argument("--pointer-levels", type=int, default=4,
                    help="calls through pointers that may nest in one chain (rule 3)")
    args = ap.parse_args()
    name = os.path.splitext(os.path.basename(args.elf))[0]

    try:
        elf = Elf(args.elf)
        stack_room = size_report(elf, name)
        funcs, missing = build_graph(elf, linked_objects(args.map), args.objdump, args.elf)
        by_name = names_of(funcs)
        analysis = Analysis(funcs, args.pointer_levels)
        for table in args.pointer_targets:
            for where, origin, mode, names in read_pointer_targets(table):
                analysis.declare_targets(by_name, origin, mode, names, where)
        irqs = [parse_irq(irq) for irq in args.irq]
        roots = [(args.thread, 0, None)] + [(n, EXCEPTION_FRAME_BYTES, p) for n, p in irqs]
        lines = []
        levels = {}  # priority (or the handler's own name) -> deepest handler's bytes
        for root, extra, priority in roots:
            f = by_name.get(root)
            if f is None or f == "ambiguous":
                raise AnalysisError(f"{root} is not in the image")
            d, path = analysis.depth(f)
            level = ("thread",) if extra == 0 else (priority if priority is not None else (root,))
            levels[level] = max(levels.get(level, 0), d + extra)
            if extra == 0:
                what = "thread"
            else:
                at = "" if priority is None else f", priority {priority}"
                what = f"interrupt (+{extra} exception frame{at})"
            lines.append(f"  {root}: {d + extra} bytes, {what}: {format_path(path)}")
        total = sum(levels.values())
        for priority in sorted(p for p in levels if isinstance(p, int)):
            shared = [n for n, p in irqs if p == priority]
            if len(shared) > 1:
                lines.append(f"  priority {priority}: {', '.join(shared)} cannot pre-empt each "
                             f"other, charged the deepest, {levels[priority]} bytes")
    except AnalysisError as e:
        print(f"{name}: stack check failed: {e}", file=sys.stderr)
        return 1
    except (OSError, subprocess.CalledProcessError) as e:
        print(f"{name}: stack check cannot run: {e}", file=sys.stderr)
        return 2

    verdict = "fits" if total <= stack_room else "DOES NOT FIT"
    print(f"{name}: worst-case stack {total} bytes of {stack_room} left: {verdict}")
    for line in lines:
        print(line)
    for note in sorted(analysis.notes):
        print(f"  note: {note}")
    if missing:
        print(f"  note: no call graph for {len(missing)} objects (read from disassembly): "
              + ", ".join(os.path.basename(m) for m in missing[:6])
              + (", ..." if len(missing) > 6 else ""))

    if args.report:
        with open(args.report, "w", encoding="utf-8") as out:
            out.write(f"{name}: worst-case stack {total} bytes of {stack_room} left: {verdict}\n")
            out.writelines(line + "\n" for line in lines)
            out.write("\nfunction\tframe\tdepth\taddress-taken\ttype\tindirect calls\tsource\n")
            rows = []
            for f in funcs.values():
                try:
                    d = analysis.depth(f)[0]
                except AnalysisError:
                    d = -1
                rows.append((d, f))
            for d, f in sorted(rows, key=lambda r: (-r[0], r[1].name)):
                out.write(
                    f"{f.name}\t{f.frame}\t{d}\t{'yes' if f.address_taken else ''}\t"
                    f"{f.signature or ''}\t{' '.join(sorted(f.indirect_kinds))}\t"
                    f"{os.path.basename(f.source)}\n"
                )
    return 0 if total <= stack_room else 1


if __name__ == "__main__":
    sys.exit(main())
