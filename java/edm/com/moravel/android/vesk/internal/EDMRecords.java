package com.moravel.android.vesk.internal;

import android.os.Binder;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Paths;
import java.nio.file.attribute.BasicFileAttributes;

/**
 * What the native service told the framework, one JSON object per call, in order.
 *
 * <p>When the system property {@value #AUDIT_FILE_PROPERTY} names a file, each record is appended
 * to it as one line, with a leading {@code "time"} field (milliseconds since the epoch). The
 * property is read for every record, so it can be set or changed while the process runs; the file
 * it names stays open until it changes, and each line goes out in one write, so that lines from
 * concurrent calls never interleave and a capture costs no open or close. Nothing is kept in
 * memory: a daemon that serves captures for months would otherwise grow with every one of them.
 *
 * <p>The file follows rotation. {@link #reopenAuditFile}, which the host calls on SIGHUP, has the
 * next record open the file anew at the path. Without it, the path is looked up again (one stat)
 * at the first record a second or more after the last look-up, and when it no longer names the
 * open file (renamed or deleted) that record goes to a file opened anew: the records of the
 * second after a rename still go to the renamed file. A look-up per record would cost a capture
 * a few microseconds. Either way each record is written to exactly one of the two files.
 *
 * <p>Every record ends with {@code callingUid} and {@code callingPid}: the binder calling identity
 * in force while the framework method ran.
 */
public final class EDMRecords {
    /** The system property that names the audit file. */
    public static final String AUDIT_FILE_PROPERTY = "edm.audit.file";

    private static final long PATH_CHECK_INTERVAL_NANOS = 1_000_000_000L;

    // The audit file open for appending, the name it was opened under, the identity (device and
    // inode) that name had just after the open, and when the name was last looked up; guarded by
    // the class.
    private static FileOutputStream sAuditFile;
    private static String sAuditFileName;
    private static Object sAuditFileKey;
    private static long sAuditFileCheckedAt;

    private EDMRecords() {}

    /** Closes the audit file: the next record opens it anew, wherever its name now leads. */
    public static void reopenAuditFile() throws IOException {
        synchronized (EDMRecords.class) {
            Builder.closeAuditFile();
        }
    }

    /** The record of one dimension report, as every stand-in of the framework makes it. */
    static void dimensionReport(int width, int height, int uid) {
        new Builder("updateRemoteScreenDimensionsAndCallerUid")
                .put("width", width)
                .put("height", height)
                .put("uid", uid)
                .commit();
    }

    /** The record of one audit call, as every stand-in of the framework makes it. */
    static void auditRecord(
            int type, int level, boolean flag, int pid, String tag, String message) {
        new Builder("nativeLogger")
                .put("type", type)
                .put("level", level)
                .put("flag", flag)
                .put("pid", pid)
                .put("tag", tag)
                .put("message", message)
                .commit();
    }

    /** One record under construction: its fields in the order they are put. */
    static final class Builder {
        // The whole line, begun with its time: one buffer, encoded once.
        private final StringBuilder mLine = new StringBuilder(256);

        Builder(String event) {
            mLine.append("{\"time\":").append(System.currentTimeMillis());
            put("event", event);
        }

        Builder put(String name, int value) {
            name(name).append(value);
            return this;
        }

        Builder put(String name, boolean value) {
            name(name).append(value);
            return this;
        }

        Builder put(String name, String value) {
            StringBuilder out = name(name);
            if (value == null) {
                out.append("null");
            } else {
                quote(out, value);
            }
            return this;
        }

        /**
         * Adds the calling identity and appends the record to the audit file. A failure to write
         * it is thrown, so that the native caller logs it; the next record opens the file anew.
         */
        void commit() {
            put("callingUid", Binder.getCallingUid());
            put("callingPid", Binder.getCallingPid());
            mLine.append("}\n");
            append(System.getProperty(AUDIT_FILE_PROPERTY),
                    mLine.toString().getBytes(StandardCharsets.UTF_8));
        }

        private static void append(String file, byte[] line) {
            synchronized (EDMRecords.class) {
                try {
                    if (file == null || file.isEmpty()) {
                        closeAuditFile();
                        return;
                    }
                    long now = System.nanoTime();
                    if (file.equals(sAuditFileName)
                            && now - sAuditFileCheckedAt >= PATH_CHECK_INTERVAL_NANOS) {
                        sAuditFileCheckedAt = now;
                        if (!sAuditFileKey.equals(fileKey(file))) {
                            closeAuditFile();
                        }
                    }
                    if (!file.equals(sAuditFileName)) {
                        closeAuditFile();
                        sAuditFile = new FileOutputStream(file, true);
                        sAuditFileName = file;
                        sAuditFileKey = fileKey(file);
                        sAuditFileCheckedAt = now;
                    }
                    sAuditFile.write(line);
                } catch (IOException e) {
                    try {
                        closeAuditFile();
                    } catch (IOException closing) {
                        e.addSuppressed(closing);
                    }
                    throw new UncheckedIOException("cannot append to " + file, e);
                }
            }
        }

        /**
         * What identifies the file that name leads to now (its device and inode), or a fresh
         * object that equals nothing when no file is there (or the file system names none).
         */
        private static Object fileKey(String name) throws IOException {
            try {
                Object key =
                        Files.readAttributes(Paths.get(name), BasicFileAttributes.class).fileKey();
                return key != null ? key : new Object();
            } catch (NoSuchFileException gone) {
                return new Object();
            }
        }

        // Called with the class's lock held.
        private static void closeAuditFile() throws IOException {
            FileOutputStream open = sAuditFile;
            sAuditFile = null;
            sAuditFileName = null;
            sAuditFileKey = null;
            if (open != null) {
                open.close();
            }
        }

        private StringBuilder name(String name) {
            quote(mLine.append(','), name);
            return mLine.append(':');
        }

        private static void quote(StringBuilder out, String text) {
            out.append('"');
            for (int i = 0; i < text.length(); i++) {
                char c = text.charAt(i);
                switch (c) {
                    case '"':
                        out.append("\\\"");
                        break;
                    case '\\':
                        out.append("\\\\");
                        break;
                    case '\n':
                        out.append("\\n");
                        break;
                    case '\r':
                        out.append("\\r");
                        break;
                    case '\t':
                        out.append("\\t");
                        break;
                    default:
                        if (c < 0x20) {
                            out.append(String.format("\\u%04x", (int) c));
                        } else {
                            out.append(c);
                        }
                }
            }
            out.append('"');
        }
    }
}
