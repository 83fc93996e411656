package termtest;

import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.lang.reflect.Field;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.BooleanSupplier;
import ravelin.pelquin.Exec;
import ravelin.pelquin.PtyReader;

/**
 * Drives the native library in the VM, one scenario per run, and prints what it observed as
 * "key=value" lines for the test that started it to check. What each key shows is said once,
 * beside its check in term/tests/vm_test.cc.
 */
public final class ExecScenarios {
    private static final long TIMEOUT_MS = 20_000;

    public static void main(String[] args) throws Exception {
        switch (args[0]) {
            case "shell" -> shell();
            case "winsize" -> winsize();
            case "status" -> status();
            case "bad-ids" -> badIds();
            case "hangup" -> hangup();
            case "args" -> arguments(args[1]);
            case "null-arrays" -> nullArrays();
            case "no-ptmx" -> noPtmx();
            case "cycles" -> cycles(Integer.parseInt(args[1]));
            case "close" -> closeTwice();
            case "threads" -> threads(Integer.parseInt(args[1]), Integer.parseInt(args[2]));
            default -> throw new IllegalArgumentException(args[0]);
        }
        System.out.println("done");
    }

    static void print(String key, Object value) {
        System.out.println(key + "=" + value);
    }

    static int descriptor(FileDescriptor fd) throws ReflectiveOperationException {
        Field field = FileDescriptor.class.getDeclaredField("fd");
        field.setAccessible(true);
        return field.getInt(fd);
    }

    static void type(FileDescriptor master, String text) throws IOException {
        new FileOutputStream(master).write(text.getBytes(StandardCharsets.ISO_8859_1));
    }

    static boolean eventually(BooleanSupplier condition) throws InterruptedException {
        long deadline = System.nanoTime() + TIMEOUT_MS * 1_000_000L;
        while (!condition.getAsBoolean()) {
            if (System.nanoTime() > deadline) return false;
            Thread.sleep(10);
        }
        return true;
    }

    /** The state letter of /proc/PID/stat, or 'X' when the process is gone. */
    static char processState(long pid) {
        try {
            String stat = Files.readString(Path.of("/proc/" + pid + "/stat"));
            return stat.charAt(stat.lastIndexOf(')') + 2);
        } catch (NoSuchFileException e) {
            return 'X';
        } catch (IOException e) {
            throw new RuntimeException(e);
        }
    }

    /** Field N (1-based, as in proc(5)) of /proc/PID/stat. */
    static String statField(long pid, int n) throws IOException {
        String stat = Files.readString(Path.of("/proc/" + pid + "/stat"));
        String[] rest = stat.substring(stat.lastIndexOf(')') + 2).trim().split(" ");
        return rest[n - 3];
    }

    static boolean ended(long pid) {
        char state = processState(pid);
        return state == 'X' || state == 'Z';
    }

    /** An interactive shell on a new terminal, with its output collected. */
    static final class Shell {
        final int[] pid = new int[1];
        final FileDescriptor master = Exec.createSubprocess("/bin/sh", null, null, pid);
        final PtyReader reader = new PtyReader(master);
        int step;

        /**
         * Runs one command and returns what it printed, without the final line break. The
         * shell frames the output itself, so neither the terminal's echo of the typed line nor
         * a prompt printed late can be mistaken for it.
         */
        String output(String command) throws IOException, InterruptedException {
            step++;
            int from = reader.text().length();
            type(master, "printf '<%s>end-%s\\n' \"$(" + command + ")\" $((" + step + "*1000))\n");
            String marker = ">end-" + (step * 1000) + "\r\n";
            if (!reader.await(marker, TIMEOUT_MS)) return "(no output)";
            String out = reader.text().substring(from);
            int end = out.indexOf(marker);
            return out.substring(out.lastIndexOf('<', end) + 1, end);
        }

        int exit(int code) throws IOException, InterruptedException {
            type(master, "exit " + code + "\n");
            int status = Exec.waitFor(pid[0]);
            reader.awaitEnd(TIMEOUT_MS);
            Exec.close(master);
            return status;
        }
    }

    static void shell() throws Exception {
        Shell sh = new Shell();
        print("pid_positive", sh.pid[0] > 0);
        print("answer", sh.output("echo answer-$((6*7))"));
        print("session_leader", statField(sh.pid[0], 6).equals(String.valueOf(sh.pid[0])));
        print("has_tty", !statField(sh.pid[0], 7).equals("0"));
        print("status", sh.exit(5));
        print("valid_after_close", sh.master.valid());
    }

    static void winsize() throws Exception {
        Shell sh = new Shell();
        int[][] sizes = {{40, 132}, {65536 + 25, 65536 + 80}, {65536, 77}, {-1, 100}};
        for (int[] size : sizes) {
            Exec.setPtyWindowSize(sh.master, size[0], size[1], 0, 0);
            print("size_" + size[0] + "_" + size[1], sh.output("stty size"));
        }
        print("status", sh.exit(0));
    }

    static int runToEnd(String command, String first, String second) throws Exception {
        int[] pid = new int[1];
        FileDescriptor master = Exec.createSubprocess(command, first, second, pid);
        boolean started = master != null && master.valid() && pid[0] > 0;
        int status = Exec.waitFor(pid[0]);
        Exec.close(master);
        return started ? status : -1000;
    }

    static void status() throws Exception {
        print("exit3", runToEnd("/bin/sh", "-c", "exit 3"));
        print("killed", runToEnd("/bin/sh", "-c", "kill -KILL $$"));
        print("hungup", runToEnd("/bin/sh", "-c", "kill -HUP $$"));
        print("missing", runToEnd("/nonexistent/program", "a", "b"));
        print("null_command", runToEnd(null, "-c", "exit 0"));
    }

    // Ids that do not name one child of ours must not reap a child that is ready to be reaped.
    static void badIds() throws Exception {
        int[] pid = new int[1];
        FileDescriptor master = Exec.createSubprocess("/bin/sh", "-c", "exit 4", pid);
        print("zombie", eventually(() -> processState(pid[0]) == 'Z'));
        print("wait_0", Exec.waitFor(0));
        print("wait_minus_1", Exec.waitFor(-1));
        print("wait_not_a_child", Exec.waitFor(Integer.MAX_VALUE));
        print("wait_child", Exec.waitFor(pid[0]));
        print("wait_again", Exec.waitFor(pid[0]));
        Exec.close(master);

        // A child that shares the VM's process group, as the application's other children do.
        Process sibling = new ProcessBuilder("sleep", "1000").start();
        Exec.hangupProcessGroup(0);
        // SIGHUP (1) is delivered before SIGTERM (15) when both are pending, so the exit value
        // tells whether the hang-up reached the sibling.
        sibling.destroy();
        print("sibling_exit", sibling.waitFor());
    }

    static void hangup() throws Exception {
        int[] pid = new int[1];
        FileDescriptor master =
                Exec.createSubprocess(
                        "/bin/sh", "-c", "sleep 1000 & echo grandchild=$!; wait", pid);
        PtyReader reader = new PtyReader(master);
        reader.await("\r\n", TIMEOUT_MS);
        String text = reader.text();
        long grandchild = Long.parseLong(text.substring(text.indexOf('=') + 1, text.indexOf('\r')));
        print("grandchild_group_is_child", statField(grandchild, 5).equals(String.valueOf(pid[0])));
        Exec.hangupProcessGroup(pid[0]);
        print("status", Exec.waitFor(pid[0]));
        print("grandchild_ended", eventually(() -> ended(grandchild)));
        reader.awaitEnd(TIMEOUT_MS);
        Exec.close(master);
    }

    static void arguments(String showArgs) throws Exception {
        Map<String, String[]> cases = new TreeMap<>();
        cases.put("both", new String[] {"x", "yz"});
        cases.put("null_first", new String[] {null, "y"});
        cases.put("null_second", new String[] {"x", null});
        cases.put("empty_first", new String[] {"", "y"});
        cases.put("above_ff", new String[] {"\u0141\u00e9", "y"});
        cases.put("nul_inside", new String[] {"ab\u0000cd", "y"});
        for (Map.Entry<String, String[]> c : cases.entrySet()) {
            int[] pid = new int[1];
            FileDescriptor master =
                    Exec.createSubprocess(showArgs, c.getValue()[0], c.getValue()[1], pid);
            PtyReader reader = new PtyReader(master);
            reader.await("END\r\n", TIMEOUT_MS);
            Exec.waitFor(pid[0]);
            reader.awaitEnd(TIMEOUT_MS);
            Exec.close(master);
            String out = reader.text();
            print(c.getKey(), out.substring(0, Math.max(0, out.indexOf("END"))).replace("\r\n", "|"));
        }
        // Only the terminal on 0, 1 and 2: ls reads its own descriptor folder through fd 3.
        FileInputStream unrelated = new FileInputStream("/dev/null");
        int[] pid = new int[1];
        FileDescriptor master = Exec.createSubprocess("/bin/ls", "/proc/self/fd", null, pid);
        PtyReader reader = new PtyReader(master);
        Exec.waitFor(pid[0]);
        reader.awaitEnd(TIMEOUT_MS);
        Exec.close(master);
        unrelated.close();
        print("child_fds", reader.text().trim().replaceAll("\\s+", " "));
    }

    static void nullArrays() throws Exception {
        FileDescriptor a = Exec.createSubprocess("/bin/sh", "-c", "exit 0", null);
        FileDescriptor b = Exec.createSubprocess("/bin/sh", "-c", "exit 0", new int[0]);
        print("null_array_valid", a != null && a.valid());
        print("empty_array_valid", b != null && b.valid());
        Exec.close(a);
        Exec.close(b);
    }

    // Run where "/dev/ptmx" cannot be opened, or is not a pseudo-terminal multiplexer.
    static void noPtmx() throws Exception {
        int[] pid = {12345};
        long before = openDescriptors();
        FileDescriptor fd = Exec.createSubprocess("/bin/sh", "-c", "exit 0", pid);
        print("leaked", openDescriptors() - before);
        print("result_null", fd == null);
        if (fd == null) return;
        print("descriptor", descriptor(fd));
        print("pid", pid[0]);
        Exec.setPtyWindowSize(fd, 24, 80, 0, 0);
        Exec.hangupProcessGroup(pid[0]);
        print("wait", Exec.waitFor(pid[0]));
        Exec.close(fd);
    }

    static long openDescriptors() throws IOException {
        try (var entries = Files.list(Path.of("/proc/self/fd"))) {
            return entries.count();
        }
    }

    static void cycles(int count) throws Exception {
        long before = openDescriptors();
        int unexpected = 0;
        for (int i = 0; i < count; i++) {
            int[] pid = new int[1];
            FileDescriptor master = Exec.createSubprocess("/bin/true", null, null, pid);
            if (!master.valid() || Exec.waitFor(pid[0]) != 0) unexpected++;
            Exec.close(master);
        }
        print("unexpected", unexpected);
        print("leaked", openDescriptors() - before);
        print("children_left", ProcessHandle.current().children().count());
    }

    // Terminals started from several threads at once: each command's output must arrive on
    // the master its own call returned, and nowhere else.
    static void threads(int threadCount, int perThread) throws Exception {
        AtomicInteger wrong = new AtomicInteger();
        Thread[] threads = new Thread[threadCount];
        for (int t = 0; t < threadCount; t++) {
            int id = t;
            threads[t] = new Thread(() -> {
                try {
                    for (int i = 0; i < perThread; i++) {
                        String token = "token-" + id + "-" + i;
                        int[] pid = new int[1];
                        FileDescriptor master =
                                Exec.createSubprocess("/bin/sh", "-c", "echo " + token, pid);
                        PtyReader reader = new PtyReader(master);
                        int status = Exec.waitFor(pid[0]);
                        reader.awaitEnd(TIMEOUT_MS);
                        Exec.close(master);
                        if (status != 0 || !reader.text().equals(token + "\r\n")) {
                            wrong.incrementAndGet();
                        }
                    }
                } catch (InterruptedException e) {
                    wrong.incrementAndGet();
                }
            });
            threads[t].start();
        }
        for (Thread t : threads) t.join();
        print("wrong", wrong.get());
        print("children_left", ProcessHandle.current().children().count());
    }

    // Closing twice, or closing a FileDescriptor a stream still wraps, must not close the
    // descriptor that the number was given to in between.
    static void closeTwice() throws Exception {
        int[] pid = new int[1];
        FileDescriptor master = Exec.createSubprocess("/bin/true", null, null, pid);
        Exec.waitFor(pid[0]);
        int number = descriptor(master);
        Exec.close(master);
        print("descriptor_after_close", descriptor(master));
        FileInputStream other = new FileInputStream("/dev/null");
        print("number_reused", descriptor(other.getFD()) == number);
        Exec.close(master);
        boolean stillOpen;
        try {
            stillOpen = other.read() == -1;
        } catch (IOException e) {
            stillOpen = false;
        }
        print("other_still_open", stillOpen);
        other.close();

        Exec.close(null);
        Exec.setPtyWindowSize(null, 1, 2, 3, 4);
        print("null_descriptor_ignored", true);
    }
}
