package main

// The community domain lists: one file per list, one rule a line.
//
//	domain:x  x and its subdomains (also written as the bare "x")
//	full:x    exactly x
//	keyword:x any name containing x
//	regexp:x  any name matching the regular expression x
//	include:other [@attr] [@-attr]   the rules of another list, optionally
//	          only those carrying (or not carrying) an attribute
//
// "@attr" after a rule tags it, "&other" after a rule adds it to the list
// "other" as well, and "#" starts a comment anywhere in a line.

import (
	"bufio"
	"fmt"
	"io"
	"os"
	"path/filepath"
	"regexp"
	"sort"
	"strconv"
	"strings"
)

type attribute struct {
	key    string
	number int64 // "@key=N"; 0 for a plain tag
	valued bool
}

type rule struct {
	kind  string // domain, full, keyword or regexp
	value string
	attrs []attribute
	also  []string // lists this rule is added to besides its own
}

type include struct {
	list    string
	with    []string // keep only rules carrying every one of these
	without []string // drop rules carrying any of these
}

type domainList struct {
	rules    []rule
	includes []include
}

// Lists by lower-case name.
type domainLists map[string]*domainList

var (
	listName   = regexp.MustCompile(`^[a-z0-9!-]+$`)
	domainName = regexp.MustCompile(`^[a-z0-9_-]+(\.[a-z0-9_-]+)*$`)
)

func loadDomainLists(dir string) (domainLists, error) {
	entries, err := os.ReadDir(dir)
	if err != nil {
		return nil, err
	}
	lists := domainLists{}
	for _, e := range entries {
		if !e.Type().IsRegular() {
			continue
		}
		f, err := os.Open(filepath.Join(dir, e.Name()))
		if err != nil {
			return nil, err
		}
		l, err := parseDomainList(e.Name(), f)
		f.Close()
		if err != nil {
			return nil, err
		}
		lists[strings.ToLower(e.Name())] = l
	}
	return lists, nil
}

func parseDomainList(name string, r io.Reader) (*domainList, error) {
	l := &domainList{}
	sc := bufio.NewScanner(r)
	for n := 1; sc.Scan(); n++ {
		if err := l.parseLine(sc.Text()); err != nil {
			return nil, fmt.Errorf("%s:%d: %w", name, n, err)
		}
	}
	if err := sc.Err(); err != nil {
		return nil, fmt.Errorf("%s: %w", name, err)
	}
	return l, nil
}

func (l *domainList) parseLine(line string) error {
	if i := strings.IndexByte(line, '#'); i >= 0 {
		line = line[:i]
	}
	fields := strings.Fields(line)
	if len(fields) == 0 {
		return nil
	}
	kind, value := "domain", fields[0]
	if i := strings.IndexByte(value, ':'); i >= 0 {
		kind, value = strings.ToLower(value[:i]), value[i+1:]
	}
	if kind != "regexp" {
		value = strings.ToLower(value)
	}
	if kind == "include" {
		if !listName.MatchString(value) {
			return fmt.Errorf("bad list name %q", value)
		}
		inc := include{list: value}
		for _, f := range fields[1:] {
			switch {
			case strings.HasPrefix(f, "@-") && len(f) > 2:
				inc.without = append(inc.without, strings.ToLower(f[2:]))
			case strings.HasPrefix(f, "@") && len(f) > 1:
				inc.with = append(inc.with, strings.ToLower(f[1:]))
			default:
				return fmt.Errorf("bad include filter %q", f)
			}
		}
		l.includes = append(l.includes, inc)
		return nil
	}
	switch kind {
	case "domain", "full":
		if !domainName.MatchString(value) {
			return fmt.Errorf("bad domain name %q", value)
		}
	case "keyword":
		if value == "" {
			return fmt.Errorf("empty keyword")
		}
	case "regexp":
		if _, err := regexp.Compile(value); err != nil {
			return fmt.Errorf("bad regular expression %q: %w", value, err)
		}
	default:
		return fmt.Errorf("unknown rule type %q", kind)
	}
	r := rule{kind: kind, value: value}
	for _, f := range fields[1:] {
		switch {
		case strings.HasPrefix(f, "@") && len(f) > 1:
			a, err := parseAttribute(f[1:])
			if err != nil {
				return err
			}
			r.attrs = append(r.attrs, a)
		case strings.HasPrefix(f, "&") && listName.MatchString(strings.ToLower(f[1:])):
			r.also = append(r.also, strings.ToLower(f[1:]))
		default:
			return fmt.Errorf("bad rule suffix %q", f)
		}
	}
	l.rules = append(l.rules, r)
	return nil
}

func parseAttribute(text string) (attribute, error) {
	key, number, valued := strings.Cut(strings.ToLower(text), "=")
	a := attribute{key: key, valued: valued}
	if key == "" {
		return a, fmt.Errorf("bad attribute %q", text)
	}
	if valued {
		n, err := strconv.ParseInt(number, 10, 64)
		if err != nil {
			return a, fmt.Errorf("bad attribute %q", text)
		}
		a.number = n
	}
	return a, nil
}

func (r rule) has(key string) bool {
	for _, a := range r.attrs {
		if a.key == key {
			return true
		}
	}
	return false
}

func (inc include) admits(r rule) bool {
	for _, k := range inc.with {
		if !r.has(k) {
			return false
		}
	}
	for _, k := range inc.without {
		if r.has(k) {
			return false
		}
	}
	return true
}

// The rules of one list with its includes resolved: each rule once (the same
// kind and value met again adds its attributes to the first), in the order
// first met.
func (ls domainLists) resolve(name string) ([]rule, error) {
	var out []rule
	index := map[[2]string]int{}
	add := func(r rule) {
		key := [2]string{r.kind, r.value}
		i, seen := index[key]
		if !seen {
			index[key] = len(out)
			r.also = nil
			r.attrs = append([]attribute(nil), r.attrs...)
			out = append(out, r)
			return
		}
		for _, a := range r.attrs {
			if !out[i].has(a.key) {
				out[i].attrs = append(out[i].attrs, a)
			}
		}
	}
	additions := ls.additions()
	// filter holds the attribute filters of every include on the way down:
	// a rule below a filtered include must pass them all.
	var walk func(name string, filter include, path []string) error
	walk = func(name string, filter include, path []string) error {
		for _, p := range path {
			if p == name {
				return fmt.Errorf("lists include each other: %s", strings.Join(append(path, name), " -> "))
			}
		}
		path = append(path, name)
		l, ok := ls[name]
		if !ok {
			return fmt.Errorf("no list %q (included by %s)", name, strings.Join(path[:len(path)-1], " -> "))
		}
		for _, r := range l.rules {
			if filter.admits(r) {
				add(r)
			}
		}
		for _, a := range additions[name] {
			if filter.admits(a.rule) {
				add(a.rule)
			}
		}
		for _, inc := range l.includes {
			below := include{with: concat(filter.with, inc.with), without: concat(filter.without, inc.without)}
			if err := walk(inc.list, below, path); err != nil {
				return err
			}
		}
		return nil
	}
	if err := walk(strings.ToLower(name), include{}, nil); err != nil {
		return nil, err
	}
	return out, nil
}

// A rule another list adds to a list with "&list".
type addition struct {
	from string
	rule rule
}

// For each list, the rules other lists add to it, in the order of the adding
// lists' names.
func (ls domainLists) additions() map[string][]addition {
	out := map[string][]addition{}
	for _, from := range ls.names() {
		for _, r := range ls[from].rules {
			for _, to := range r.also {
				out[to] = append(out[to], addition{from, r})
			}
		}
	}
	return out
}

// The lists (file names) resolving name reads: name, everything it includes,
// and every list that adds rules to one of those with "&".
func (ls domainLists) needed(name string) ([]string, error) {
	additions := ls.additions()
	files := map[string]bool{}
	resolved := map[string]bool{}
	queue := []string{strings.ToLower(name)}
	for len(queue) > 0 {
		n := queue[0]
		queue = queue[1:]
		if resolved[n] {
			continue
		}
		l, ok := ls[n]
		if !ok {
			return nil, fmt.Errorf("no list %q", n)
		}
		resolved[n], files[n] = true, true
		for _, inc := range l.includes {
			queue = append(queue, inc.list)
		}
		for _, a := range additions[n] {
			files[a.from] = true
		}
	}
	var out []string
	for n := range files {
		out = append(out, n)
	}
	sort.Strings(out)
	return out, nil
}

func (ls domainLists) names() []string {
	out := make([]string, 0, len(ls))
	for n := range ls {
		out = append(out, n)
	}
	sort.Strings(out)
	return out
}

func concat(a, b []string) []string {
	return append(append([]string(nil), a...), b...)
}
