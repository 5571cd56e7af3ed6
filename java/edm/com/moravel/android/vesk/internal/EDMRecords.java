package com.moravel.android.vesk.internal;

import android.os.Binder;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.List;

/**
 * What the native service told the framework, one JSON object per call, in order.
 *
 * <p>Records are kept in memory for readers in the same process ({@link #records()}). When the
 * system property {@value #AUDIT_FILE_PROPERTY} names a file, each record is also appended to it
 * as one line, with a leading {@code "time"} field (milliseconds since the epoch); the property is
 * read for every record, so it can be set or changed while the process runs.
 *
 * <p>Every record ends with {@code callingUid} and {@code callingPid}: the binder calling identity
 * in force while the framework method ran.
 */
public final class EDMRecords {
    /** The system property that names the audit file. */
    public static final String AUDIT_FILE_PROPERTY = "edm.audit.file";

    private static final List<String> sRecords = new ArrayList<>();

    private EDMRecords() {}

    /** The records made so far, oldest first. */
    public static synchronized String[] records() {
        return sRecords.toArray(new String[0]);
    }

    /** Forgets the records held in memory; the audit file keeps its lines. */
    public static synchronized void clear() {
        sRecords.clear();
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
        private final StringBuilder mFields = new StringBuilder();

        Builder(String event) {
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
         * Adds the calling identity and stores the record. A failure to write the audit file is
         * thrown after the record is kept in memory, so that the native caller logs it.
         */
        void commit() {
            put("callingUid", Binder.getCallingUid());
            put("callingPid", Binder.getCallingPid());
            synchronized (EDMRecords.class) {
                sRecords.add("{" + mFields + "}");
                String file = System.getProperty(AUDIT_FILE_PROPERTY);
                if (file == null || file.isEmpty()) {
                    return;
                }
                String line = "{\"time\":" + System.currentTimeMillis() + "," + mFields + "}\n";
                try {
                    Files.write(Paths.get(file), line.getBytes(StandardCharsets.UTF_8),
                            StandardOpenOption.CREATE, StandardOpenOption.APPEND);
                } catch (IOException e) {
                    throw new UncheckedIOException("cannot append to " + file, e);
                }
            }
        }

        private StringBuilder name(String name) {
            if (mFields.length() > 0) {
                mFields.append(',');
            }
            quote(mFields, name);
            return mFields.append(':');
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
