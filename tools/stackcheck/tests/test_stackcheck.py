#!/usr/bin/env python3
"""Tests of the stack check and of the ARM link rules on small real images.

Each case compiles a few functions with the cross compiler and the flags of
cmake/cortex-m0.cmake, links them with the STM32F0 start-up code and the
STM32F051R8 linker script, and runs stackcheck.py on the result.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
TOOL = os.path.join(ROOT, "tools", "stackcheck", "stackcheck.py")
CXX = shutil.which("arm-none-eabi-g++")
OBJDUMP = shutil.which("arm-none-eabi-objdump")


def cmake_flags():
    """Compiler and linker flags as the ARM build sets them."""
    with open(os.path.join(ROOT, "cmake", "cortex-m0.cmake"), encoding="utf-8") as f:
        text = f.read()
    values = dict(re.findall(r'set\((QUARN_\w+_FLAGS) "([^"]*)"\)', text))
    cxx = re.search(r'set\(CMAKE_CXX_FLAGS_INIT\s+"([^"]*)"\)', text).group(1)
    link = re.search(r'set\(CMAKE_EXE_LINKER_FLAGS_INIT\s+"([^"]*)"\)', text).group(1)

    def expand(s):
        return re.sub(r"\$\{(\w+)\}", lambda m: values[m.group(1)], s).split()

    return expand(cxx), expand(link)


@unittest.skipUnless(CXX and OBJDUMP, "arm-none-eabi toolchain not installed")
class ImageCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="stackcheck-")
        self.cxxflags, self.ldflags = cmake_flags()

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def compile(self, name, source):
        src = os.path.join(self.dir, name)
        with open(src, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(source))
        obj = src + ".obj"
        subprocess.run(
            [CXX, *self.cxxflags, "-std=c++20", "-Wall", "-Werror", "-c", src, "-o", obj],
            check=True,
            cwd=self.dir,
        )
        return obj

    def link(self, *sources, ram="8K"):
        objs = [self.compile(f"unit{i}.cpp", s) for i, s in enumerate(sources)]
        with open(os.path.join(ROOT, "platform", "stm32f0", "startup_stm32f0.cpp"),
                  encoding="utf-8") as f:
            objs.append(self.compile("startup.cpp", f.read()))
        script = os.path.join(self.dir, "chip.ld")
        with open(os.path.join(ROOT, "platform", "stm32f0", "linker", "STM32F051R8.ld"), encoding="utf-8") as f:
            text = f.read().replace("LENGTH = 8K", f"LENGTH = {ram}")
        with open(script, "w", encoding="utf-8") as f:
            f.write(text)
        elf = os.path.join(self.dir, "image.elf")
        result = subprocess.run(
            [CXX, *self.ldflags, "-T", script, "-L", os.path.join(ROOT, "platform", "stm32f0", "linker"),
             f"-Wl,-Map={self.dir}/image.map", *objs, "-o", elf],
            cwd=self.dir, capture_output=True, text=True,
        )
        return elf, result

    def check(self, *sources, irqs=("ADC1_COMP_IRQHandler",), pointer_targets=None):
        elf, result = self.link(*sources)
        self.assertEqual(result.returncode, 0, result.stderr)
        args = [sys.executable, TOOL, "--elf", elf, "--map", os.path.join(self.dir, "image.map"),
                "--objdump", OBJDUMP]
        for irq in irqs:
            args += ["--irq", irq]
        if pointer_targets is not None:
            table = os.path.join(self.dir, "targets.txt")
            with open(table, "w", encoding="utf-8") as f:
                f.write(textwrap.dedent(pointer_targets))
            args += ["--pointer-targets", table]
        return subprocess.run(args, cwd=self.dir, capture_output=True, text=True)

    @staticmethod
    def total(output):
        m = re.search(r"worst-case stack (\d+) bytes", output)
        return int(m.group(1)) if m else None

    @staticmethod
    def depth(output, root):
        m = re.search(rf"^  {root}: (\d+) bytes", output, re.M)
        return int(m.group(1)) if m else None


class StackCheck(ImageCase):
    def test_DirectCalls_DepthIsSumOfFramesOnDeepestPath(self):
        run = self.check("""
            #include <cstdint>
            __attribute__((noinline)) uint32_t big(volatile uint8_t* seed) {
                volatile uint8_t buffer[200]; buffer[*seed] = 1; return buffer[3]; }
            __attribute__((noinline)) uint32_t small(volatile uint8_t* seed) {
                volatile uint8_t buffer[16]; buffer[*seed & 7] = 1; return buffer[3]; }
            volatile uint8_t seed;
            int main() { for (;;) { small(&seed); big(&seed); } }
            extern "C" void ADC1_COMP_IRQHandler() { small(&seed); }
        """)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("main", run.stdout)
        self.assertIn("big [", run.stdout)
        thread = self.depth(run.stdout, "Reset_Handler")
        irq = self.depth(run.stdout, "ADC1_COMP_IRQHandler")
        self.assertGreaterEqual(thread, 200)
        self.assertLess(irq, 100)
        self.assertGreaterEqual(irq, 16 + 36)

    def test_IndirectCall_ChargedWithDeepestTargetOfSameTypeOnly(self):
        run = self.check("""
            #include <cstdint>
            struct Channel;
            using Op = uint8_t (*)(Channel*);
            using Other = uint32_t (*)(uint32_t);
            struct Channel { Op op; uint8_t index; };
            uint8_t light(Channel* c) { volatile uint8_t b[24]; b[c->index & 7] = 1; return b[1]; }
            uint8_t medium(Channel* c) { volatile uint8_t b[96]; b[c->index & 7] = 1; return b[1]; }
            uint32_t heavy(uint32_t v) { volatile uint8_t b[600]; b[v & 7] = 1; return b[1]; }
            const Op ops[] = {light, medium};
            const Other others[] = {heavy};
            Channel channel{light, 0};
            volatile uint32_t sink;
            int main() { for (;;) { sink = ops[channel.index & 1](&channel); } }
            extern "C" void ADC1_COMP_IRQHandler() { sink = others[0](sink); }
        """)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        thread = self.depth(run.stdout, "Reset_Handler")
        self.assertGreaterEqual(thread, 96)
        self.assertLess(thread, 600, "heavy has another type and must not count for main")
        self.assertGreaterEqual(self.depth(run.stdout, "ADC1_COMP_IRQHandler"), 600)

    def test_IndirectCallOfOwnType_IsNotTakenForRecursion(self):
        # A protocol object whose operation calls handlers of the same type, like a
        # dispatcher reached through the object it dispatches for.
        run = self.check("""
            #include <cstdint>
            struct P;
            using Handler = uint8_t (*)(P*);
            struct P { Handler communicate; uint8_t id; };
            uint8_t serve(P* p) { volatile uint8_t b[40]; b[p->id & 7] = 1; return b[0]; }
            const Handler table[] = {serve};
            uint8_t communicate(P* p) { return table[p->id & 0](p); }
            P protocol{communicate, 0};
            int main() { for (;;) { protocol.communicate(&protocol); } }
        """, irqs=())
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("serve", run.stdout)

    def test_Recursion_FailsWithTheCycle(self):
        run = self.check("""
            #include <cstdint>
            volatile uint32_t n;
            __attribute__((noinline)) uint32_t walk(uint32_t depth) {
                volatile uint8_t b[8]; b[0] = (uint8_t)depth;
                return depth < 2 ? b[0] : walk(depth - 1) * walk(depth - 2) + b[0]; }
            int main() { for (;;) { n = walk(n); } }
        """, irqs=())
        self.assertEqual(run.returncode, 1)
        self.assertIn("recursion", run.stderr)
        self.assertIn("walk", run.stderr)

    def test_VariableLengthFrame_Fails(self):
        run = self.check("""
            #include <cstdint>
            volatile uint32_t n;
            __attribute__((noinline)) void fill(uint32_t count) {
                volatile uint8_t* b = static_cast<volatile uint8_t*>(__builtin_alloca(count));
                b[0] = 1; }
            int main() { for (;;) { fill(n); } }
        """, irqs=())
        self.assertEqual(run.returncode, 1)
        self.assertIn("dynamic", run.stderr)

    def test_StackAboveRoomLeft_FailsAndSaysSo(self):
        run = self.check("""
            #include <cstdint>
            volatile uint8_t table[6000];
            __attribute__((noinline)) void deep() {
                volatile uint8_t b[3000]; b[table[0]] = 1; table[1] = b[2]; }
            int main() { for (;;) { deep(); } }
        """, irqs=())
        self.assertEqual(run.returncode, 1, run.stdout)
        self.assertIn("DOES NOT FIT", run.stdout)
        self.assertIn("RAM left for the stack", run.stdout)

    def test_SizeReport_CountsDataInFlashAndRam(self):
        run = self.check("""
            #include <cstdint>
            volatile uint32_t initialised[16] = {1, 2, 3};
            volatile uint8_t zeroed[1000];
            int main() { for (;;) { zeroed[initialised[0]] = 1; } }
        """, irqs=())
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        m = re.search(r"static RAM (\d+) of 8192 bytes \(.data (\d+), .bss (\d+)\), "
                      r"RAM left for the stack (\d+) bytes", run.stdout)
        self.assertIsNotNone(m, run.stdout)
        static, data, bss, left = map(int, m.groups())
        self.assertGreaterEqual(data, 64)
        self.assertGreaterEqual(bss, 1000)
        self.assertEqual(static, data + bss)
        self.assertEqual(left, 8192 - static)


# Two handlers of 200 and 40 bytes of frame beside a small main loop.
TWO_HANDLERS = """
    #include <cstdint>
    volatile uint8_t seed;
    __attribute__((noinline)) uint32_t frame200() {
        volatile uint8_t b[200]; b[seed & 7] = 1; return b[3]; }
    __attribute__((noinline)) uint32_t frame40() {
        volatile uint8_t b[40]; b[seed & 7] = 1; return b[3]; }
    volatile uint32_t sink;
    int main() { for (;;) { sink = seed; } }
    extern "C" void ADC1_COMP_IRQHandler() { sink = frame200(); }
    extern "C" void SysTick_Handler() { sink = frame40(); }
"""


class Priorities(ImageCase):
    def test_SamePriority_ChargedTheDeepestHandlerOnly(self):
        apart = self.check(TWO_HANDLERS, irqs=("ADC1_COMP_IRQHandler", "SysTick_Handler"))
        shared = self.check(TWO_HANDLERS, irqs=("ADC1_COMP_IRQHandler:0", "SysTick_Handler:0"))
        self.assertEqual(apart.returncode, 0, apart.stdout + apart.stderr)
        self.assertEqual(shared.returncode, 0, shared.stdout + shared.stderr)
        tick = self.depth(apart.stdout, "SysTick_Handler")
        self.assertGreaterEqual(tick, 40 + 36)
        self.assertEqual(self.total(shared.stdout), self.total(apart.stdout) - tick)
        self.assertIn("cannot pre-empt each other", shared.stdout)

    def test_DifferentPriorities_BothCharged(self):
        apart = self.check(TWO_HANDLERS, irqs=("ADC1_COMP_IRQHandler", "SysTick_Handler"))
        nested = self.check(TWO_HANDLERS, irqs=("ADC1_COMP_IRQHandler:0", "SysTick_Handler:3",
                                                "HardFault_Handler:-1"))
        self.assertEqual(nested.returncode, 0, nested.stdout + nested.stderr)
        self.assertEqual(self.total(nested.stdout),
                         self.total(apart.stdout) + self.depth(nested.stdout, "HardFault_Handler"))

    def test_PriorityNotANumber_Fails(self):
        run = self.check(TWO_HANDLERS, irqs=("SysTick_Handler:low",))
        self.assertEqual(run.returncode, 1)
        self.assertIn("whole number", run.stderr)


# A protocol whose operations and services share one type: by type alone the
# service table's call could reach the operation that makes it, and the operation
# called from a service (enableSend) could reach every service.
PROTOCOL = """
    #include <cstdint>
    struct P;
    using Op = void (*)(P*);
    using Save = uint8_t (*)(void*, uint32_t);
    struct Row { Save save; void* target; };
    struct P { Op communicate; Op enableSend; Op* services; const Row* row; uint8_t id; };
    volatile uint8_t sink;
    void enableSend(P* p) { volatile uint8_t b[8]; b[p->id & 7] = 1; sink = b[1]; }
    void heavyService(P* p) { volatile uint8_t b[300]; b[p->id & 7] = 1; sink = b[1];
                              p->enableSend(p); }
    void lightService(P* p) { volatile uint8_t b[16]; b[p->id & 7] = 1; sink = b[1];
                              if (p->row->save(p->row->target, p->id) != 0) { p->enableSend(p); } }
    Op serviceTable[2];
    void communicate(P* p) { volatile uint8_t b[24]; b[p->id & 7] = 1; sink = b[1];
                             p->services[p->id & 1](p); }
    const Row noRow{nullptr, nullptr};
    P protocol{communicate, enableSend, serviceTable, &noRow, 0};
    int main() {
        serviceTable[0] = heavyService;
        serviceTable[1] = lightService;
        for (;;) { protocol.communicate(&protocol); } }
"""


class PointerTargets(ImageCase):
    def test_DeclaredMembers_ChargeOnlyWhatTheyReach(self):
        typed = self.check(PROTOCOL, irqs=())
        declared = self.check(PROTOCOL, irqs=(), pointer_targets="""
            # comment
            P::enableSend -> enableSend
            P::services[] -> all but communicate enableSend
            Row::save -> by type
        """)
        self.assertEqual(typed.returncode, 0, typed.stdout + typed.stderr)
        self.assertEqual(declared.returncode, 0, declared.stdout + declared.stderr)
        thread = self.depth(declared.stdout, "Reset_Handler")
        # communicate -> heavyService -> enableSend, each once.
        self.assertRegex(declared.stdout, r"main \[\d+\] -> \(indirect\) communicate \[\d+\] -> "
                         r"\(indirect\) heavyService \[\d+\] -> \(indirect\) enableSend \[\d+\]\n")
        self.assertGreaterEqual(thread, 300 + 24 + 8)
        self.assertNotRegex(declared.stdout, r"communicate \[\d+\] -> \(indirect\) communicate")
        self.assertGreater(self.depth(typed.stdout, "Reset_Handler"), 2 * 300)
        self.assertNotRegex(declared.stdout, r"lightService \[\d+\] -> \(indirect\)")

    def test_WithoutByType_CallOfUnstoredTypeReachesEveryStoredFunction(self):
        run = self.check(PROTOCOL, irqs=(), pointer_targets="""
            P::enableSend -> enableSend
            P::services[] -> all but communicate enableSend
        """)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("matches no stored address", run.stdout)
        self.assertRegex(run.stdout, r"lightService \[\d+\] -> \(indirect\) communicate")

    def test_StaleOrWrongLines_Fail(self):
        for table, message in (
                ("P::missing -> enableSend", "no call in the image goes through P::missing"),
                ("P::enableSend -> noSuchFunction", "not a function of the image"),
                ("P::enableSend -> main", "can reach by its type"),
                ("P::enableSend -> enableSend\nP::enableSend -> enableSend", "declared twice"),
                ("enableSend enableSend", "expected")):
            run = self.check(PROTOCOL, irqs=(), pointer_targets=table.replace("\\n", "\n"))
            self.assertEqual(run.returncode, 1, table + run.stdout)
            self.assertIn(message, run.stderr, table)


class LinkRules(ImageCase):
    def test_LessThan1KForStack_LinkFails(self):
        _elf, result = self.link("""
            #include <cstdint>
            volatile uint8_t big[7400];
            int main() { for (;;) { big[0] = big[1]; } }
        """)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("_Min_Stack_Size", result.stderr)

    def test_HeapUse_LinkFails(self):
        _elf, result = self.link("""
            #include <cstdlib>
            void* volatile keep;
            int main() { keep = std::malloc(16); for (;;) {} }
        """)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("_sbrk", result.stderr)

    def test_VectorTable_AtStartOfFlashWithStackTopAndHandlers(self):
        elf, result = self.link("""
            extern "C" void ADC1_COMP_IRQHandler() {}
            int main() { for (;;) {} }
        """)
        self.assertEqual(result.returncode, 0, result.stderr)
        nm = subprocess.run([shutil.which("arm-none-eabi-nm"), elf], capture_output=True,
                            text=True, check=True).stdout
        symbols = {line.split()[2]: int(line.split()[0], 16) for line in nm.splitlines()
                   if len(line.split()) == 3}
        dump = subprocess.run([OBJDUMP, "-s", "-j", ".isr_vector", elf], capture_output=True,
                              text=True, check=True).stdout
        words = []
        for line in dump.splitlines():
            m = re.match(r"^ ([0-9a-f]{7,8}) ((?:[0-9a-f]{8} ?){1,4})", line)
            if m:
                if not words:
                    self.assertEqual(int(m.group(1), 16), 0x08000000)
                words += [int.from_bytes(bytes.fromhex(w), "little") for w in m.group(2).split()]
        self.assertEqual(len(words), 48)
        self.assertEqual(words[0], 0x20002000)
        self.assertEqual(words[1], symbols["Reset_Handler"] | 1)
        self.assertEqual(words[16 + 12], symbols["ADC1_COMP_IRQHandler"] | 1)
        self.assertNotEqual(symbols["ADC1_COMP_IRQHandler"], symbols["Default_Handler"])
        self.assertEqual(words[15], symbols["Default_Handler"] | 1, "SysTick left to the default")


if __name__ == "__main__":
    unittest.main()
