# Serves a published release folder with nginx on 127.0.0.1, plus a login
# endpoint answering the server status the page polls. Sourced by scripts.
#   kelmora_serve_release RELEASE_DIR STATE_DIR  -> sets KELMORA_SERVER_URL
#   kelmora_stop_release STATE_DIR
# KELMORA_RELEASE_RATE (bytes/s, nginx syntax) slows the package to show progress.

kelmora_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

kelmora_serve_release() {
  local root="$1" state="$2"
  local port
  port="$(kelmora_free_port)"
  mkdir -p "$state/tmp"
  local user_line=""
  [ "$(id -u)" = 0 ] && user_line="user root;"
  cat >"$state/nginx.conf" <<CONF
$user_line
worker_processes 1;
pid $state/nginx.pid;
error_log $state/error.log;
events { worker_connections 64; }
http {
  access_log $state/access.log;
  client_body_temp_path $state/tmp/body;
  proxy_temp_path $state/tmp/proxy;
  fastcgi_temp_path $state/tmp/fastcgi;
  uwsgi_temp_path $state/tmp/uwsgi;
  scgi_temp_path $state/tmp/scgi;
  types { application/json json; application/zip zip; text/html html; }
  default_type application/octet-stream;
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $root;
    location = /client-release.zip {
      limit_rate ${KELMORA_RELEASE_RATE:-0};
    }
    location = /login.php {
      default_type application/json;
      add_header Access-Control-Allow-Origin * always;
      add_header Cache-Control no-store always;
      return 200 '{"playersonline":42}';
    }
  }
}
CONF
  nginx -c "$state/nginx.conf"
  KELMORA_SERVER_URL="http://127.0.0.1:$port"
  export KELMORA_SERVER_URL
}

kelmora_stop_release() {
  local state="$1"
  if [ -f "$state/nginx.pid" ]; then
    kill "$(cat "$state/nginx.pid")" 2>/dev/null || true
  fi
}
