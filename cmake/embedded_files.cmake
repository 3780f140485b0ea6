# The browser client's built files, compiled into the program (filled in with
# the HTTP listener).
