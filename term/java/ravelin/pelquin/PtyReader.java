package ravelin.pelquin;

import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;

/**
 * Collects everything the command writes to its terminal, on a thread of its own, so the caller
 * can wait for a piece of text with a deadline instead of blocking in read.
 */
public final class PtyReader {
    private final StringBuilder text = new StringBuilder();
    private final Thread thread;
    private boolean ended;

    public PtyReader(FileDescriptor master) {
        FileInputStream in = new FileInputStream(master);
        thread = new Thread(() -> pump(in), "pty-reader");
        thread.setDaemon(true);
        thread.start();
    }

    private void pump(FileInputStream in) {
        byte[] buf = new byte[4096];
        try {
            for (int n; (n = in.read(buf)) > 0; ) {
                synchronized (this) {
                    // Latin-1 keeps every byte as one char, so tests see raw bytes.
                    text.append(new String(buf, 0, n, StandardCharsets.ISO_8859_1));
                    notifyAll();
                }
            }
        } catch (IOException e) {
            // EIO once the last holder of the slave has gone: the end of the output.
        }
        synchronized (this) {
            ended = true;
            notifyAll();
        }
    }

    /** Waits until the output contains {@code needle}; false when it did not in time. */
    public synchronized boolean await(String needle, long timeoutMillis)
            throws InterruptedException {
        long deadline = System.nanoTime() + timeoutMillis * 1_000_000L;
        while (text.indexOf(needle) < 0) {
            long left = (deadline - System.nanoTime()) / 1_000_000L;
            if (ended || left <= 0) return false;
            wait(left);
        }
        return true;
    }

    /** Waits until the slave side has been closed by everyone; false when it was not in time. */
    public synchronized boolean awaitEnd(long timeoutMillis) throws InterruptedException {
        long deadline = System.nanoTime() + timeoutMillis * 1_000_000L;
        while (!ended) {
            long left = (deadline - System.nanoTime()) / 1_000_000L;
            if (left <= 0) return false;
            wait(left);
        }
        return true;
    }

    public synchronized String text() {
        return text.toString();
    }
}
