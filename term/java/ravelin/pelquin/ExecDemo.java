package ravelin.pelquin;

import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;

/**
 * Starts a shell on a pseudo-terminal through the native library, runs one command on it,
 * resizes the terminal and shows the shell's exit status.
 */
public final class ExecDemo {
    private static final long TIMEOUT_MS = 10_000;

    public static void main(String[] args) throws IOException, InterruptedException {
        String command = args.length > 0 ? args[0] : "echo \"hello from $(tty), $(stty size)\"";
        int[] pid = new int[1];
        FileDescriptor master = Exec.createSubprocess("/bin/sh", null, null, pid);
        if (master == null || !master.valid()) {
            System.out.println("could not start /bin/sh on a pseudo-terminal");
            System.exit(1);
        }
        System.out.println("started /bin/sh as process " + pid[0]);
        PtyReader reader = new PtyReader(master);
        FileOutputStream toShell = new FileOutputStream(master);

        Exec.setPtyWindowSize(master, 24, 80, 0, 0);
        run(toShell, reader, command);
        Exec.setPtyWindowSize(master, 50, 132, 0, 0);
        System.out.println("-- resized to 50 rows, 132 columns");
        run(toShell, reader, "stty size");

        toShell.write("exit 7\n".getBytes(StandardCharsets.ISO_8859_1));
        int status = Exec.waitFor(pid[0]);
        reader.awaitEnd(TIMEOUT_MS);
        Exec.close(master);
        System.out.println("-- shell exited with status " + status);
    }

    private static int step;

    // Types the command with a numbered end marker after it and shows what the terminal printed
    // up to that marker. The marker is computed by the shell, so its echo does not count.
    private static void run(FileOutputStream toShell, PtyReader reader, String command)
            throws IOException, InterruptedException {
        step++;
        String marker = "end-of-step-" + step;
        int from = reader.text().length();
        System.out.println("-- $ " + command);
        toShell.write((command + "; echo end-of-step-$((" + (step - 1) + "+1))\n")
                .getBytes(StandardCharsets.ISO_8859_1));
        boolean seen = reader.await(marker + "\r\n", TIMEOUT_MS);
        String shown = reader.text().substring(from);
        if (seen) shown = shown.substring(0, shown.indexOf(marker + "\r\n"));
        System.out.print(shown.replace("\r\n", "\n"));
        if (!seen) System.out.println("(no end marker within " + TIMEOUT_MS + " ms)");
    }
}
